/*
 * Runs tables of addresses through decideNavigation, decideResponse and decideNewWindow and checks
 * which of four answers each one gets. The decisions are plain calls on an address, a few flags
 * and the window's own origin, so no window or network is involved. One origin, kOrigin, serves as
 * the window's own in three of the tests, while the test of origin spelling supplies one per row.
 * Answers are turned into words by name() before they are compared, so a failed row reads as
 * "allow" against "system".
 */
#include "native/console/navpolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace mv::native {
namespace {

using A = NavigationAnswer;
using F = TargetFrame;
// The port is stated and is not the https default, so the same host without a port counts as
// another origin in the rows below. With a default port here those rows would turn from System to
// Allow.
const std::string kOrigin = "https://console.example:8443";

// Returns literals, which is why the tests compare with EXPECT_STREQ: it looks at the characters,
// where EXPECT_EQ on two char pointers would compare addresses.
const char* name(A a) {
  switch (a) {
    case A::Allow: return "allow";
    case A::Cancel: return "cancel";
    case A::Download: return "download";
    case A::System: return "system";
  }
  // Reached only by a value outside the four enumerators. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can point here when one is added.
  return "?";
}

// Each address is judged twice, once for the main window and once for a popup. The two columns
// differ only for an unmarked http or https address of another origin aimed at the main frame: the
// main window hands it to the system and the popup loads it itself. Mail addresses go to the
// system from either window, even out of a subframe, while tel and sms are cancelled in both.
TEST(NavigationPolicy, ActionsRowByRowForMainWindowAndPopup) {
  struct Case {
    const char* url;
    F target;
    bool markedDownload;
    A main;
    A popup;
  };
  const Case cases[] = {
      // Marked as a download wins over every other row, another origin too.
      {.url = "https://elsewhere.example/f.zip", .target = F::Main, .markedDownload = true, .main = A::Download,
       .popup = A::Download},
      {.url = "mailto:someone@example.com", .target = F::Main, .markedDownload = false, .main = A::System,
       .popup = A::System},
      {.url = "MAILTO:someone@example.com", .target = F::Sub, .markedDownload = false, .main = A::System,
       .popup = A::System},
      {.url = "tel:+123", .target = F::Main, .markedDownload = false, .main = A::Cancel, .popup = A::Cancel},
      {.url = "sms:+123", .target = F::None, .markedDownload = false, .main = A::Cancel, .popup = A::Cancel},
      {.url = "https://console.example:8443/agents", .target = F::Main, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
      // Scheme and host are lowered before the comparison.
      {.url = "HTTPS://Console.Example:8443/", .target = F::Main, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
      {.url = "https://elsewhere.example/", .target = F::Main, .markedDownload = false, .main = A::System,
       .popup = A::Allow},
      {.url = "http://console.example:8443/", .target = F::Main, .markedDownload = false, .main = A::System,
       .popup = A::Allow},
      // The origin without its port is another origin.
      {.url = "https://console.example/", .target = F::Main, .markedDownload = false, .main = A::System,
       .popup = A::Allow},
      {.url = "https://elsewhere.example/", .target = F::Sub, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
      {.url = "https://elsewhere.example/", .target = F::None, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
      // Not known to be the main frame: the response decides.
      {.url = "https://elsewhere.example/", .target = F::Unknown, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
      {.url = "about:blank", .target = F::Main, .markedDownload = false, .main = A::Allow, .popup = A::Allow},
      {.url = "data:text/html,hi", .target = F::Main, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
      {.url = "blob:https://console.example:8443/1", .target = F::Main, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
      {.url = "file:///etc/passwd", .target = F::Main, .markedDownload = false, .main = A::Allow,
       .popup = A::Allow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The second field is the popup flag: false here, true in the call below, with everything else
    // kept the same.
    EXPECT_STREQ(name(decideNavigation({c.url, false, c.target, c.markedDownload}, kOrigin)), name(c.main));
    EXPECT_STREQ(name(decideNavigation({c.url, true, c.target, c.markedDownload}, kOrigin)), name(c.popup));
  }
}

TEST(NavigationPolicy, OriginsWrittenWithCapitalsOrDefaultPorts) {
  struct Case {
    const char* url;
    const char* windowOrigin;
    // With an unmarked main-frame load in the main window, Allow means that the origins matched
    // and System that they did not.
    A answer;
  };
  const Case cases[] = {
      {.url = "https://console.example/", .windowOrigin = "https://console.example", .answer = A::Allow},
      // A stated default port is the same origin, on either side.
      {.url = "https://console.example:443/", .windowOrigin = "https://console.example", .answer = A::Allow},
      {.url = "https://console.example/", .windowOrigin = "https://console.example:443", .answer = A::Allow},
      {.url = "http://console.example:80/", .windowOrigin = "http://console.example", .answer = A::Allow},
      {.url = "http://console.example:443/", .windowOrigin = "https://console.example", .answer = A::System},
      // A window origin with capitals matches nothing.
      {.url = "https://console.example/", .windowOrigin = "https://Console.example", .answer = A::System},
      {.url = "http://127.0.0.1:8080/x", .windowOrigin = "http://127.0.0.1:8080", .answer = A::Allow},
      {.url = "http://localhost:8080/x", .windowOrigin = "http://127.0.0.1:8080", .answer = A::System},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(name(decideNavigation({c.url, false, F::Main, false}, c.windowOrigin)), name(c.answer)) << c.url;
  }
}

// The order of the checks shows in the f.zip rows. In the main window an attachment from another
// origin is answered with System, so the origin is judged before the disposition. In a popup the
// origin does not count and the same response is a Download.
TEST(NavigationPolicy, Responses) {
  struct Case {
    const char* url;
    bool popup;
    bool mainFrame;
    // The word attachment counts in any case and with parameters after it, but only at the very
    // start: " attachment" with a leading space is treated like an inline response and allowed.
    const char* disposition;
    // False turns a response into a Download even with an empty disposition, in the main frame and
    // in a subframe alike.
    bool viewable;
    A answer;
  };
  const Case cases[] = {
      {.url = "https://console.example:8443/", .popup = false, .mainFrame = true, .disposition = "",
       .viewable = true, .answer = A::Allow},
      {.url = "https://console.example:8443/r", .popup = false, .mainFrame = true,
       .disposition = "ATTACHMENT; filename=r.pdf", .viewable = true, .answer = A::Download},
      {.url = "https://console.example:8443/r", .popup = false, .mainFrame = false, .disposition = "Attachment",
       .viewable = true, .answer = A::Download},
      {.url = "https://console.example:8443/r", .popup = true, .mainFrame = true, .disposition = "attachment",
       .viewable = true, .answer = A::Download},
      {.url = "https://console.example:8443/r", .popup = false, .mainFrame = true,
       .disposition = "inline; filename=r.pdf", .viewable = true, .answer = A::Allow},
      {.url = "https://console.example:8443/r", .popup = false, .mainFrame = true, .disposition = " attachment",
       .viewable = true, .answer = A::Allow},
      {.url = "https://console.example:8443/r.bin", .popup = false, .mainFrame = true, .disposition = "",
       .viewable = false, .answer = A::Download},
      {.url = "https://console.example:8443/r.bin", .popup = false, .mainFrame = false, .disposition = "",
       .viewable = false, .answer = A::Download},
      // A main-frame page on another origin leaves the main window; frames
      // and popups keep theirs.
      {.url = "https://elsewhere.example/", .popup = false, .mainFrame = true, .disposition = "", .viewable = true,
       .answer = A::System},
      {.url = "https://elsewhere.example/f.zip", .popup = false, .mainFrame = true, .disposition = "attachment",
       .viewable = true, .answer = A::System},
      {.url = "https://elsewhere.example/", .popup = false, .mainFrame = false, .disposition = "",
       .viewable = true, .answer = A::Allow},
      {.url = "https://elsewhere.example/", .popup = true, .mainFrame = true, .disposition = "", .viewable = true,
       .answer = A::Allow},
      {.url = "https://elsewhere.example/f.zip", .popup = true, .mainFrame = true, .disposition = "attachment",
       .viewable = true, .answer = A::Download},
  };
  for (const Case& c : cases) {
    // Several rows share one address, so the disposition is added to tell them apart in a failure.
    SCOPED_TRACE(std::string(c.url) + " " + c.disposition);
    EXPECT_STREQ(name(decideResponse({c.url, c.popup, c.mainFrame, c.disposition, c.viewable}, kOrigin)),
                 name(c.answer));
  }
}

// Here Allow means that the popup opens. An empty address is allowed too, since a page may open a
// window first and fill it later. A tel address gets its popup here, although decideNavigation
// cancels the same address as a navigation inside one.
TEST(NavigationPolicy, NewWindows) {
  struct Case {
    const char* url;
    A answer;
  };
  const Case cases[] = {
      {.url = "https://console.example:8443/signin", .answer = A::Allow},
      {.url = "https://elsewhere.example/", .answer = A::System},
      {.url = "HTTP://ELSEWHERE.example/", .answer = A::System},
      {.url = "mailto:a@example.com", .answer = A::System},
      // A popup shows what the system would not open.
      {.url = "tel:+123", .answer = A::Allow},
      {.url = "about:blank", .answer = A::Allow},
      {.url = "", .answer = A::Allow},
      {.url = "data:text/html,x", .answer = A::Allow},
  };
  for (const Case& c : cases) EXPECT_STREQ(name(decideNewWindow(c.url, kOrigin)), name(c.answer)) << c.url;
}

}  // namespace
}  // namespace mv::native
