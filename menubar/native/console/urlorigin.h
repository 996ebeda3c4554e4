// Origins of addresses, as the window compares them with the console's.
#pragma once

#include <string>

namespace mv::native {

// "scheme://host" in lower case, with ":port" when the address states one
// (even the scheme's default); empty without a scheme or a host.
std::string urlOrigin(const std::string& url);

// An origin text without its scheme's default port ("https://h:443" is
// "https://h", "http://h:80" is "http://h"); anything else as given. The
// page's own origin never states a default port, an address may: both sides
// of a comparison go through this.
std::string withoutDefaultPort(const std::string& origin);

// The two origin texts are the same origin: equal once neither states its
// default port, and not empty.
bool sameOrigin(const std::string& a, const std::string& b);

// ASCII letters lowered, as origins compare schemes and hosts.
std::string lowerAscii(const char* text);

// http or https, in any letter case.
bool isWebURL(const std::string& url);

// A mailto address, in any letter case.
bool isMailtoURL(const std::string& url);

// The address parses as an absolute URL.
bool parsesAsURL(const std::string& url);

}  // namespace mv::native
