// What the system opener may be given: the window hands addresses from
// pages (and from the page process) to the browser or the mail program.
#pragma once

#include <string>

namespace mv::native {

// The address as the opener gets it, re-written from its parsed parts; empty
// when it gets nothing: not http, https or mailto, not a well-formed address,
// or holding a control character or whitespace (which a lenient parser
// would carry into one argument). A mailto address loses its attach and
// attachment fields: some mail programs attach the named file.
std::string openerAddress(const std::string& url);

}  // namespace mv::native
