// A page process gone bad, for tests only: loaded beside the page guard, it
// gives every page a function mvForge(name, parameters) that sends the
// window any message the guard could send (parameters in GVariant text,
// "('http://127.0.0.1:1', '{\"open\": \"…\"}')"), with any origin it likes.
// Never built into the product.
#include <webkit2/webkit-web-extension.h>

namespace {

WebKitWebExtension* extension = nullptr;

void forge(const char* name, const char* parameters, gpointer pageId) {
  WebKitWebPage* page = webkit_web_extension_get_page(extension, GPOINTER_TO_SIZE(pageId));
  GVariant* value = g_variant_parse(nullptr, parameters, nullptr, nullptr, nullptr);
  if (!page || !value) {
    if (value) g_variant_unref(value);
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, value), nullptr, nullptr, nullptr);
}

void windowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function =
      jsc_value_new_function(context, "mvForge", G_CALLBACK(forge), GSIZE_TO_POINTER(webkit_web_page_get_id(page)),
                             nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
  jsc_context_set_value(context, "mvForge", function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* ext) {
  extension = ext;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowCleared), nullptr);
}
