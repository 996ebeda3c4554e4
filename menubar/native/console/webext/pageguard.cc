// Loaded by the web engine into every page process of the console's
// context. Only here is it known which document a script runs in and which
// requests a page is about to send, so this is where the page bridge and
// camera requests get their sender's origin and where the main window's
// document requests to other origins are held back. The window (another
// process) still treats everything sent from here as untrusted and makes
// its own decision.
//
// Each frame's page world gets, before any of its scripts run:
// - window.webkit.messageHandlers.mirravelDesktop.postMessage, which sends
//   the message with the origin of the posting document to the window, and
//   goes dead once the frame shows another document;
// - a getUserMedia that refuses at once in a document not on the console's
//   origin, and tells the window so. Requests that pass reach the window's
//   permission question as usual;
// - a window.open that, in a document not on the console's origin, opens
//   nothing unless the person's click in it is fresh, and in one on it
//   tells the window around the call, so that the window knows the
//   console asked (links and forms of any document need the click);
// - alert, confirm and prompt that first tell the window the origin of a
//   document not on the console's, for the panel's title;
// - in the main window's page, a count of the microphone tracks a document
//   on the console's origin got, telling the window when the last ends and
//   when one is live again. Only the engine's own getters and methods,
//   kept before page scripts run, decide what is live (an 'ended' event a
//   page dispatches proves nothing), and clones of a counted track count.
//
// A document's origin is read as self.origin in a script world of our own:
// page scripts cannot reach it, a sandboxed document reads "null" and
// about:blank the origin it inherited. A frame's address would not do: the
// engine sets it when a load starts and keeps it when the load fails, is
// ignored or becomes a download.
#include <libsoup/soup.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "native/console/urlorigin.h"
#include "native/console/webext/guardwire.h"
#include "native/console/webext/pageguard.js.h"
#include "native/glibptr.h"

namespace {

namespace wire = mv::native::guardwire;
using mv::native::GRef;
using mv::native::GText;
using mv::native::takeText;

constexpr char kGeneration[] = "mirravel-document";

WebKitWebExtension* extension = nullptr;  // the process's one extension
WebKitScriptWorld* ownWorld = nullptr;    // where self.origin is read
std::string consoleOrigin;                // handed over by the window
guint64 mainPageId = 0;                   // the main window's page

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

void sendToView(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

void sendToView(guint64 pageId, const char* name, GVariant* parameters) {
  WebKitWebPage* page = webkit_web_extension_get_page(extension, pageId);
  if (!page) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  sendToView(page, name, parameters);
}

// The frame's current document's origin; "null" when it has none of its own.
std::string documentOrigin(WebKitFrame* frame) {
  GRef<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, ownWorld));
  GRef<JSCValue> value(jsc_context_evaluate(context.get(), "self.origin", -1));
  std::string origin = "null";
  if (value && jsc_value_is_string(value.get())) origin = takeText(jsc_value_to_string(value.get()));
  jsc_context_clear_exception(context.get());
  return origin;
}

// The frame the call was made for, while it still shows the same document.
GRef<WebKitFrame> currentFrame(FrameCall* call) {
  GRef<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&call->frame)));
  if (frame && generationOf(frame.get()) != call->generation) frame.reset();
  return frame;
}

void postFromFrame(JSCValue* message, gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  GRef<WebKitFrame> frame = currentFrame(call);
  // A function kept from an earlier document of this frame speaks for nobody.
  if (!frame) return;
  std::string origin = documentOrigin(frame.get());
  GText json(jsc_value_to_json(message, 0));
  if (json) sendToView(call->pageId, wire::kBridgeMessage, g_variant_new("(ss)", origin.c_str(), json.get()));
}

// The frame's document is on the console's origin; asks nothing of the window.
gboolean ownDocument(gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  GRef<WebKitFrame> frame = currentFrame(call);
  if (!frame) return FALSE;
  return mv::native::sameOrigin(documentOrigin(frame.get()), consoleOrigin);
}

// Before a panel of a document not on the console's origin: tells the
// window whose panel comes next.
void notePanel(gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  GRef<WebKitFrame> frame = currentFrame(call);
  if (!frame) return;
  std::string origin = documentOrigin(frame.get());
  if (!mv::native::sameOrigin(origin, consoleOrigin)) {
    sendToView(call->pageId, wire::kPanelOrigin, g_variant_new("(s)", origin.c_str()));
  }
}

// Around a window.open of a document on the console's origin.
void noteOwnOpen(gboolean begins, gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  GRef<WebKitFrame> frame = currentFrame(call);
  if (!frame || !mv::native::sameOrigin(documentOrigin(frame.get()), consoleOrigin)) return;
  sendToView(call->pageId, wire::kOwnOpen, g_variant_new("(b)", begins));
}

// The document's microphone tracks went from none to some or back. Only
// the main window's page speaks of them; only its main frame of an end.
void noteCapture(gboolean live, gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  GRef<WebKitFrame> frame = currentFrame(call);
  if (!frame || call->pageId != mainPageId) return;
  std::string origin = documentOrigin(frame.get());
  if (!mv::native::sameOrigin(origin, consoleOrigin)) return;
  gboolean main = webkit_frame_is_main_frame(frame.get());
  if (!live && !main) return;
  sendToView(call->pageId, wire::kCaptureLive, g_variant_new(wire::kCaptureLiveType, origin.c_str(), main, live));
}

gboolean mediaAllowed(gpointer data) {
  auto* call = static_cast<FrameCall*>(data);
  GRef<WebKitFrame> frame = currentFrame(call);
  if (!frame) return FALSE;
  std::string origin = documentOrigin(frame.get());
  bool allowed = mv::native::sameOrigin(origin, consoleOrigin);
  if (!allowed) sendToView(call->pageId, wire::kMediaRefused, g_variant_new("(s)", origin.c_str()));
  return allowed;
}

// pageguard.js runs with the six native functions; page scripts have not
// run yet, so what it keeps (Reflect.apply, the activation getter) is the
// engine's own. A document of another origin opens a window only while the
// person's click (or key) in it is fresh.

void windowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  guintptr generation = generationOf(frame) + 1;
  g_object_set_data(G_OBJECT(frame), kGeneration, reinterpret_cast<gpointer>(generation));
  GRef<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  guint64 pageId = webkit_web_page_get_id(page);
  GRef<JSCValue> post(jsc_value_new_function(context.get(), "post", G_CALLBACK(postFromFrame),
                                             newCall(frame, pageId, generation), freeCall, G_TYPE_NONE, 1,
                                             JSC_TYPE_VALUE));
  GRef<JSCValue> allowed(jsc_value_new_function(context.get(), "allowed", G_CALLBACK(mediaAllowed),
                                                newCall(frame, pageId, generation), freeCall, G_TYPE_BOOLEAN, 0));
  GRef<JSCValue> own(jsc_value_new_function(context.get(), "own", G_CALLBACK(ownDocument),
                                            newCall(frame, pageId, generation), freeCall, G_TYPE_BOOLEAN, 0));
  GRef<JSCValue> panel(jsc_value_new_function(context.get(), "panel", G_CALLBACK(notePanel),
                                              newCall(frame, pageId, generation), freeCall, G_TYPE_NONE, 0));
  GRef<JSCValue> opening(jsc_value_new_function(context.get(), "opening", G_CALLBACK(noteOwnOpen),
                                                newCall(frame, pageId, generation), freeCall, G_TYPE_NONE, 1,
                                                G_TYPE_BOOLEAN));
  GRef<JSCValue> capture(jsc_value_new_function(context.get(), "capture", G_CALLBACK(noteCapture),
                                                newCall(frame, pageId, generation), freeCall, G_TYPE_NONE, 1,
                                                G_TYPE_BOOLEAN));
  // A popup's document says whose it is before its scripts run.
  if (pageId != mainPageId && webkit_frame_is_main_frame(frame)) {
    sendToView(page, wire::kPopupOrigin, g_variant_new("(s)", documentOrigin(frame).c_str()));
  }
  GRef<JSCValue> install(jsc_context_evaluate(context.get(), mv::native::pageguard::kInstall, -1));
  // Released in the reverse order of their making, the context last.
  GRef<JSCValue> done(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, post.get(), JSC_TYPE_VALUE,
                                              allowed.get(), JSC_TYPE_VALUE, own.get(), JSC_TYPE_VALUE,
                                              panel.get(), JSC_TYPE_VALUE, opening.get(), JSC_TYPE_VALUE,
                                              capture.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context.get());
}

std::string header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// The address of the main frame's last document request, so that a
// redirect of it is known for what it is wherever it leads, and of the
// request its redirect chain started from, whose click the window knows.
std::string mainDocumentAddress;
std::string mainDocumentStart;

// A request for the document of the page's main frame. The engine marks
// those with Sec-Fetch-* for https, loopback and localhost targets only. A
// redirect is one when the request it came from was; the engine's marks
// are gone on a redirect to a plain-http site, and the page's address is
// still the old one. Otherwise such a request asks for HTML at the address
// the page is going to.
bool mainDocumentRequest(WebKitWebPage* page, WebKitURIRequest* request, const char* uri,
                         WebKitURIResponse* redirectedFrom) {
  if (redirectedFrom) {
    const char* from = webkit_uri_response_get_uri(redirectedFrom);
    if (from && !mainDocumentAddress.empty() && mainDocumentAddress == from) return true;
  }
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  std::string destination = header(headers, "Sec-Fetch-Dest");
  if (!destination.empty()) return destination == "document" && header(headers, "Sec-Fetch-Mode") == "navigate";
  const char* pageUri = webkit_web_page_get_uri(page);
  return pageUri && g_strcmp0(pageUri, uri) == 0 && header(headers, "Accept").find("text/html") != std::string::npos;
}

// Every request of the main window's page passes here before a byte of it
// is sent. A main-frame document of another origin is never asked for: the
// window hands its address to the browser instead.
gboolean beforeSending(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirectedFrom, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || !mv::native::isWebURL(uri)) return FALSE;
  if (!mainDocumentRequest(page, request, uri, redirectedFrom)) return FALSE;
  bool redirect = redirectedFrom && !mainDocumentAddress.empty() &&
                  g_strcmp0(webkit_uri_response_get_uri(redirectedFrom), mainDocumentAddress.c_str()) == 0;
  if (!redirect) mainDocumentStart = uri;
  mainDocumentAddress = uri;
  if (mv::native::sameOrigin(mv::native::urlOrigin(uri), consoleOrigin)) return FALSE;
  // Arrives before the load fails.
  sendToView(page, wire::kForeignAddress,
             g_variant_new(wire::kForeignAddressType, uri, mainDocumentStart.c_str()));
  // Cancelling a first request would leave the main frame on about:blank
  // without the console; an address nothing handles fails and leaves it.
  if (redirectedFrom) return TRUE;
  webkit_uri_request_set_uri(request, wire::kHeldBackAddress);
  return FALSE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  // Popups share this process and may show other origins.
  if (webkit_web_page_get_id(page) == mainPageId) g_signal_connect(page, "send-request", G_CALLBACK(beforeSending), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* ext,
                                                                              const GVariant* data) {
  extension = ext;
  auto* given = const_cast<GVariant*>(data);
  if (given && g_variant_is_of_type(given, G_VARIANT_TYPE(wire::kInitType))) {
    const char* origin = nullptr;
    g_variant_get(given, "(&st)", &origin, &mainPageId);
    consoleOrigin = origin;
  }
  ownWorld = webkit_script_world_new_with_name("mirravel-guard");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowCleared), nullptr);
  g_signal_connect(ext, "page-created", G_CALLBACK(pageCreated), nullptr);
}
