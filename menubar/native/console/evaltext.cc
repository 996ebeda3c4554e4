#include "native/console/evaltext.h"

#include <glib.h>

#include "native/glibptr.h"

namespace mv::native {

std::string evalResultText(JSCValue* result) {
  if (!result || jsc_value_is_undefined(result)) return "null";
  if (GText json{jsc_value_to_json(result, 0)}) return std::string("[") + json.get() + "]";
  // Cycles and values JSON cannot hold: their own description.
  JSCContext* context = jsc_value_get_context(result);
  jsc_context_clear_exception(context);
  std::string text = takeText(jsc_value_to_string(result));
  jsc_context_clear_exception(context);
  return text;
}

}  // namespace mv::native
