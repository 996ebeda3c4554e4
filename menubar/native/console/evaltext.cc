/*
 * Writes a script's result as JSON inside brackets, so that even a bare 5 becomes the array [5],
 * and falls back to a plain description.
 */
#include "native/console/evaltext.h"

#include <glib.h>

namespace mv::native {

std::string evalResultText(JSCValue* result) {
  if (!result || jsc_value_is_undefined(result)) return "null";
  if (gchar* json = jsc_value_to_json(result, 0)) {
    std::string text = std::string("[") + json + "]";
    g_free(json);
    return text;
  }
  // Cycles and values JSON cannot hold: their own description.
  JSCContext* context = jsc_value_get_context(result);
  // A failed conversion can leave an exception pending in the context.
  jsc_context_clear_exception(context);
  gchar* description = jsc_value_to_string(result);
  std::string text = description ? description : "";
  g_free(description);
  jsc_context_clear_exception(context);
  return text;
}

}  // namespace mv::native
