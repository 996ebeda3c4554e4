// The name a download is saved under in the Downloads folder.
#pragma once

#include <functional>
#include <string>

namespace mv::native {

// From the name the server or the page suggested (empty when none): its
// last path element with ":" made "-", "download" put in front of an empty
// name or one that begins with ".", then " (2)" … " (999)" before the
// extension while a file of that name exists. The name with 999 is
// returned even when it exists too. The name never holds "/".
std::string downloadName(const std::string& suggested, const std::function<bool(const std::string&)>& exists);

}  // namespace mv::native
