// Loaded by the web engine into every page process of the console's
// context. Only here is it known which frame a script runs in, so this is
// where the page bridge and camera requests get their frame's address; the
// window (another process) still treats everything sent from here as
// untrusted and makes its own decision.
//
// Each frame's page world gets, before any of its scripts run:
// - window.webkit.messageHandlers.mirravelDesktop.postMessage, which sends
//   the message with the address of the frame's current document to the
//   window, and goes dead once the frame shows another document;
// - a getUserMedia that refuses at once in a frame whose origin is not its
//   page's top frame's, and tells the window so. Requests that pass reach
//   the window's permission question as usual.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

constexpr char kGeneration[] = "mirravel-document";

WebKitWebExtension* extension = nullptr;  // the process's one extension

// What a native function bound to one frame's window needs to find it again.
struct FrameCall {
  GWeakRef frame;
  guint64 pageId = 0;
  guintptr generation = 0;
};

FrameCall* newCall(WebKitFrame* frame, guint64 pageId, guintptr generation) {
  auto* call = new FrameCall;
  g_weak_ref_init(&call->frame, frame);
  call->pageId = pageId;
  call->generation = generation;
  return call;
}

void freeCall(gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  g_weak_ref_clear(&call->frame);
  delete call;
}

guintptr generationOf(WebKitFrame* frame) {
  return reinterpret_cast<guintptr>(g_object_get_data(G_OBJECT(frame), kGeneration));
}

void sendToView(guint64 pageId, const char* name, GVariant* parameters) {
  WebKitWebPage* page = webkit_web_extension_get_page(extension, pageId);
  if (!page) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

// scheme://host[:port] of an address, as far as needed to tell two apart;
// empty when it has no host (about:blank, data:), which matches nothing.
std::string originOf(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  if (host && *host) {
    gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
    gchar* lowHost = g_ascii_strdown(host, -1);
    origin = std::string(scheme) + "://" + lowHost + ":" + std::to_string(g_uri_get_port(parsed));
    g_free(scheme);
    g_free(lowHost);
  }
  g_uri_unref(parsed);
  return origin;
}

void postFromFrame(JSCValue* message, gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&call->frame));
  if (!frame) return;
  // A function kept from an earlier document of this frame speaks for nobody.
  if (generationOf(frame) == call->generation) {
    const char* uri = webkit_frame_get_uri(frame);
    gchar* json = jsc_value_to_json(message, 0);
    if (uri && json) sendToView(call->pageId, "mirravelDesktop", g_variant_new("(ss)", uri, json));
    g_free(json);
  }
  g_object_unref(frame);
}

gboolean mediaAllowed(gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&call->frame));
  WebKitWebPage* page = webkit_web_extension_get_page(extension, call->pageId);
  if (!frame || !page) {
    if (frame) g_object_unref(frame);
    return FALSE;
  }
  const char* uri = webkit_frame_get_uri(frame);
  std::string own = originOf(uri);
  bool allowed = !own.empty() && own == originOf(webkit_web_page_get_uri(page));
  if (!allowed) sendToView(call->pageId, "media-refused", g_variant_new("(s)", uri ? uri : ""));
  g_object_unref(frame);
  return allowed;
}

// Runs with the two native functions; page scripts have not run yet.
constexpr char kInstall[] =
    "(function (post, allowed) {"
    "var handler = Object.freeze({ postMessage: function (m) { post(m); } });"
    "Object.defineProperty(window, 'webkit', { configurable: true, enumerable: false, writable: false,"
    "  value: Object.freeze({ messageHandlers: Object.freeze({ mirravelDesktop: handler }) }) });"
    "var media = window.MediaDevices && window.MediaDevices.prototype;"
    "if (!media || typeof media.getUserMedia !== 'function') return;"
    "var original = media.getUserMedia;"
    "Object.defineProperty(media, 'getUserMedia', { configurable: true, enumerable: true, writable: false,"
    "  value: function getUserMedia(c) {"
    "    if (!allowed()) return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));"
    "    return original.call(this, c); } });"
    "})";

void windowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  guintptr generation = generationOf(frame) + 1;
  g_object_set_data(G_OBJECT(frame), kGeneration, reinterpret_cast<gpointer>(generation));
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  guint64 pageId = webkit_web_page_get_id(page);
  JSCValue* post = jsc_value_new_function(context, "post", G_CALLBACK(postFromFrame),
                                          newCall(frame, pageId, generation), freeCall, G_TYPE_NONE, 1,
                                          JSC_TYPE_VALUE);
  JSCValue* allowed = jsc_value_new_function(context, "allowed", G_CALLBACK(mediaAllowed),
                                             newCall(frame, pageId, generation), freeCall, G_TYPE_BOOLEAN, 0);
  JSCValue* install = jsc_context_evaluate(context, kInstall, -1);
  JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, post, JSC_TYPE_VALUE, allowed, G_TYPE_NONE);
  jsc_context_clear_exception(context);
  if (done) g_object_unref(done);
  g_object_unref(install);
  g_object_unref(allowed);
  g_object_unref(post);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* ext) {
  extension = ext;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowCleared), nullptr);
}
