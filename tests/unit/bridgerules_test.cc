// What the window makes of a message posted to the page bridge, without a
// window: the origins of frames and the messages heard from them.
#include "native/console/bridgerules.h"

#include <gtest/gtest.h>

#include <string>

#include "support/printers.h"

namespace {

using mv::native::BridgeAction;

// Each row gives one frame address and the origin expected for it. Path, query and fragment fall
// away, scheme and host come out in lower case, and a port stays only when it isn't the scheme's
// default: https with 443 loses it, https with 8443 keeps it.
TEST(BridgeRules, FrameOriginsAsTheEngineHasThem) {
  struct Case {
    const char* uri;
    const char* origin;
  };
  const Case cases[] = {
      {.uri = "http://127.0.0.1:8080/a?b#c", .origin = "http://127.0.0.1:8080"},
      {.uri = "HTTP://Console.Example:80/", .origin = "http://console.example"},
      {.uri = "https://console.example:443/x", .origin = "https://console.example"},
      {.uri = "https://console.example:8443/x", .origin = "https://console.example:8443"},
      {.uri = "http://localhost:8080/dev/foreign", .origin = "http://localhost:8080"},
      {.uri = "about:blank", .origin = ""},
      {.uri = "data:text/html,hi", .origin = ""},
      {.uri = "", .origin = ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::native::securityOriginText(c.uri), c.origin) << c.uri;
}

// Both the kind and the text of the action are checked, so a message that is dropped must also
// leave the text empty. An address in open wins over a notify in the same message, while an open
// that isn't text lets the notify through. A body that isn't a JSON object gives None.
TEST(BridgeRules, BridgeMessages) {
  const std::string console = "http://127.0.0.1:8080";
  struct Case {
    std::string frame;
    std::string body;
    BridgeAction::Kind kind;
    // For Notify this is the title, a newline and the body. The newline stays when the body is
    // missing or not text, so title T with body 5 gives T and a newline; a missing title gets a
    // default.
    std::string text;
  };
  using K = BridgeAction::Kind;
  // The raw string literals keep backslashes, so \n inside a JSON body arrives as an escape and
  // turns into a line break only when parsed.
  const Case cases[] = {
      {.frame = console, .body = R"({"open":"https://example.com/a"})", .kind = K::Open,
       .text = "https://example.com/a"},
      // openWithSystem decides which schemes leave; here only parsing counts.
      {.frame = console, .body = R"({"open":"tel:123"})", .kind = K::Open, .text = "tel:123"},
      {.frame = console, .body = R"({"open":"not an address"})", .kind = K::None, .text = ""},
      {.frame = console, .body = R"({"open":"https://example.com/b","notify":{"title":"t"}})", .kind = K::Open,
       .text = "https://example.com/b"},
      {.frame = console, .body = R"({"open":5,"notify":{"title":"t","body":"b"}})", .kind = K::Notify,
       .text = "t\nb"},
      {.frame = console, .body = R"({"notify":{"title":"Done","body":"All good"}})", .kind = K::Notify,
       .text = "Done\nAll good"},
      {.frame = console, .body = R"({"notify":{}})", .kind = K::Notify, .text = "Mirravel\n"},
      {.frame = console, .body = R"({"notify":{"title":"T","body":5}})", .kind = K::Notify, .text = "T\n"},
      {.frame = console, .body = R"({"notify":{"title":"two\nlines","body":"x\ny"}})", .kind = K::Notify,
       .text = "two\nlines\nx\ny"},
      {.frame = console, .body = R"({"notify":"hello"})", .kind = K::None, .text = ""},
      {.frame = console, .body = R"("open")", .kind = K::None, .text = ""},
      {.frame = console, .body = R"([{"open":"https://example.com/"}])", .kind = K::None, .text = ""},
      {.frame = console, .body = "not json", .kind = K::None, .text = ""},
      // Only the console's own origin is heard, spelled exactly.
      {.frame = "http://localhost:8080", .body = R"({"open":"https://example.com/a"})", .kind = K::None,
       .text = ""},
      {.frame = "http://127.0.0.1:8081", .body = R"({"notify":{"title":"t"}})", .kind = K::None, .text = ""},
      {.frame = "", .body = R"({"notify":{"title":"t"}})", .kind = K::None, .text = ""},
      // A sandboxed document has no origin of its own.
      {.frame = "null", .body = R"({"notify":{"title":"t"}})", .kind = K::None, .text = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame + " " + c.body);
    BridgeAction action = mv::native::readBridgeMessage(c.frame, console, c.body);
    EXPECT_EQ(action.kind, c.kind) << c.frame << " " << c.body;
    EXPECT_EQ(action.text, c.text) << c.frame << " " << c.body;
  }
  // Two empty origins are equal as text, yet this must be None: a frame without an origin isn't
  // heard even by a window without one. The rows above pass the console's origin and can't show
  // this.
  EXPECT_EQ(mv::native::readBridgeMessage("", "", R"({"notify":{}})").kind, K::None);
}

// The page's origin never states a default port; the console's address may.
TEST(BridgeRules, DefaultPortsOnEitherSide) {
  struct Case {
    const char* frame;
    const char* windowOrigin;
    bool heard;
  };
  // A default port is dropped only under its own scheme: http with 443 keeps it and so doesn't
  // match https without a port. In the last row the colons inside the brackets belong to the IPv6
  // address, and only :80 is the port.
  const Case cases[] = {
      {.frame = "https://console.example", .windowOrigin = "https://console.example:443", .heard = true},
      {.frame = "https://console.example:443", .windowOrigin = "https://console.example", .heard = true},
      {.frame = "http://console.example", .windowOrigin = "http://console.example:80", .heard = true},
      {.frame = "http://console.example", .windowOrigin = "https://console.example:443", .heard = false},
      {.frame = "https://console.example", .windowOrigin = "http://console.example:443", .heard = false},
      {.frame = "https://console.example:8443", .windowOrigin = "https://console.example:443", .heard = false},
      {.frame = "http://console.example:8080", .windowOrigin = "http://console.example", .heard = false},
      {.frame = "http://[::1]", .windowOrigin = "http://[::1]:80", .heard = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frame) + " " + c.windowOrigin);
    // An empty notify is enough for Notify once heard, so the kind alone tells whether the origins
    // matched.
    BridgeAction action = mv::native::readBridgeMessage(c.frame, c.windowOrigin, R"({"notify":{}})");
    EXPECT_EQ(action.kind == BridgeAction::Kind::Notify, c.heard) << c.frame << " " << c.windowOrigin;
  }
}

}  // namespace
