// The text an evaluated script's outcome is reported as.
#pragma once

#include <jsc/jsc.h>

#include <string>

namespace mv::native {

// "null" without a result; the JSON text of a one-element array holding
// the result when it can be written as JSON; else the result as text.
std::string evalResultText(JSCValue* result);

}  // namespace mv::native
