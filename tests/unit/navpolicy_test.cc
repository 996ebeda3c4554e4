/*
 * Checks in tables where a page may load: in the window, as a download, through the system, or not
 * at all. decideNavigation() is asked about a request, decideResponse() about what came back, and
 * decideNewWindow() about a page that wants its own window. Each of them weighs the address
 * against the window's origin, and the order in which their rules apply is what many rows test.
 */
#include "native/console/navpolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace mv::native {
namespace {

using A = NavigationAnswer;
using F = TargetFrame;
// The port is not the default one for https, so an address that leaves it out counts as another
// origin.
const std::string kOrigin = "https://console.example:8443";

// Turns answers into words so that a failed comparison prints "cancel" and not a bare number. The
// switch has no default, which lets compilers warn when an enumerator is added without a name
// here.
const char* name(A a) {
  switch (a) {
    case A::Allow: return "allow";
    case A::Cancel: return "cancel";
    case A::Download: return "download";
    case A::System: return "system";
  }
  return "?";
}

TEST(NavigationPolicy, ActionsRowByRowForMainWindowAndPopup) {
  struct Case {
    const char* url;
    F target;
    bool markedDownload;
    A main;
    A popup;
  };
  // Main window and popup differ in three rows only, those where the main frame goes to another
  // http or https origin: the main window passes them to the system, a popup keeps them. Mail
  // addresses go to the system and phone schemes are cancelled in any frame tried here.
  const Case cases[] = {
      // Marked as a download wins over every other row, another origin too.
      {"https://elsewhere.example/f.zip", F::Main, true, A::Download, A::Download},
      {"mailto:someone@example.com", F::Main, false, A::System, A::System},
      {"MAILTO:someone@example.com", F::Sub, false, A::System, A::System},
      {"tel:+123", F::Main, false, A::Cancel, A::Cancel},
      {"sms:+123", F::None, false, A::Cancel, A::Cancel},
      {"https://console.example:8443/agents", F::Main, false, A::Allow, A::Allow},
      // Scheme and host are lowered before the comparison.
      {"HTTPS://Console.Example:8443/", F::Main, false, A::Allow, A::Allow},
      {"https://elsewhere.example/", F::Main, false, A::System, A::Allow},
      {"http://console.example:8443/", F::Main, false, A::System, A::Allow},
      // The origin without its port is another origin.
      {"https://console.example/", F::Main, false, A::System, A::Allow},
      {"https://elsewhere.example/", F::Sub, false, A::Allow, A::Allow},
      {"https://elsewhere.example/", F::None, false, A::Allow, A::Allow},
      // Not known to be the main frame: the response decides.
      {"https://elsewhere.example/", F::Unknown, false, A::Allow, A::Allow},
      {"about:blank", F::Main, false, A::Allow, A::Allow},
      {"data:text/html,hi", F::Main, false, A::Allow, A::Allow},
      {"blob:https://console.example:8443/1", F::Main, false, A::Allow, A::Allow},
      {"file:///etc/passwd", F::Main, false, A::Allow, A::Allow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Every row runs twice, first as the main window and then, with the second field true, as a
    // popup.
    EXPECT_STREQ(name(decideNavigation({c.url, false, c.target, c.markedDownload}, kOrigin)), name(c.main));
    EXPECT_STREQ(name(decideNavigation({c.url, true, c.target, c.markedDownload}, kOrigin)), name(c.popup));
  }
}

TEST(NavigationPolicy, OriginsWrittenWithCapitalsOrDefaultPorts) {
  struct Case {
    const char* url;
    const char* windowOrigin;
    A answer;
  };
  const Case cases[] = {
      {"https://console.example/", "https://console.example", A::Allow},
      // A stated default port is the same origin, on either side.
      {"https://console.example:443/", "https://console.example", A::Allow},
      {"https://console.example/", "https://console.example:443", A::Allow},
      {"http://console.example:80/", "http://console.example", A::Allow},
      {"http://console.example:443/", "https://console.example", A::System},
      // A window origin with capitals matches nothing.
      {"https://console.example/", "https://Console.example", A::System},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080", A::Allow},
      {"http://localhost:8080/x", "http://127.0.0.1:8080", A::System},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(name(decideNavigation({c.url, false, F::Main, false}, c.windowOrigin)), name(c.answer)) << c.url;
  }
}

TEST(NavigationPolicy, Responses) {
  struct Case {
    const char* url;
    bool popup;
    bool mainFrame;
    const char* disposition;
    bool viewable;
    A answer;
  };
  // The disposition counts as a download if it begins with "attachment" in any mix of case; a
  // leading blank already defeats the match. Content that cannot be viewed is downloaded without
  // it. For the main frame of the main window the origin comes first: an attachment from elsewhere
  // goes to the system, whereas in the navigation table a marked download wins over the origin.
  const Case cases[] = {
      {"https://console.example:8443/", false, true, "", true, A::Allow},
      {"https://console.example:8443/r", false, true, "ATTACHMENT; filename=r.pdf", true, A::Download},
      {"https://console.example:8443/r", false, false, "Attachment", true, A::Download},
      {"https://console.example:8443/r", true, true, "attachment", true, A::Download},
      {"https://console.example:8443/r", false, true, "inline; filename=r.pdf", true, A::Allow},
      {"https://console.example:8443/r", false, true, " attachment", true, A::Allow},
      {"https://console.example:8443/r.bin", false, true, "", false, A::Download},
      {"https://console.example:8443/r.bin", false, false, "", false, A::Download},
      // A main-frame page on another origin leaves the main window; frames
      // and popups keep theirs.
      {"https://elsewhere.example/", false, true, "", true, A::System},
      {"https://elsewhere.example/f.zip", false, true, "attachment", true, A::System},
      {"https://elsewhere.example/", false, false, "", true, A::Allow},
      {"https://elsewhere.example/", true, true, "", true, A::Allow},
      {"https://elsewhere.example/f.zip", true, true, "attachment", true, A::Download},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.disposition);
    EXPECT_STREQ(name(decideResponse({c.url, c.popup, c.mainFrame, c.disposition, c.viewable}, kOrigin)),
                 name(c.answer));
  }
}

TEST(NavigationPolicy, NewWindows) {
  struct Case {
    const char* url;
    A answer;
  };
  // An address on the window's own origin gets a popup, while other web addresses and mail go to
  // the system. The rest is allowed, so "tel:" opens a popup here although the navigation table
  // cancels it.
  const Case cases[] = {
      {"https://console.example:8443/signin", A::Allow},
      {"https://elsewhere.example/", A::System},
      {"HTTP://ELSEWHERE.example/", A::System},
      {"mailto:a@example.com", A::System},
      // A popup shows what the system would not open.
      {"tel:+123", A::Allow},
      {"about:blank", A::Allow},
      {"", A::Allow},
      {"data:text/html,x", A::Allow},
  };
  for (const Case& c : cases) EXPECT_STREQ(name(decideNewWindow(c.url, kOrigin)), name(c.answer)) << c.url;
}

}  // namespace
}  // namespace mv::native
