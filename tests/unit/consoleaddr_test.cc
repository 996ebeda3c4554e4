/*
 * Pins down how the console's web address is chosen and cleaned. Two table tests take the origin
 * check and the env-file reader on their own, and a last test covers query values. The AppUrl
 * fixture joins the pieces: a linked Mac asks the hub first, then come the MIRRAVEL_APP variable,
 * the env files and finally kConsoleOrigin, and a value that fails the origin check gives way to
 * the next source. The variable belongs to the whole process, so the fixture clears it around each
 * test.
 */
#include "console/consoleaddr.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_hub.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "base/uri.h"

namespace mv {
namespace {

using mvtest::FakeHub;
using mvtest::FakeServiceManager;
using mvtest::TempDir;
using mvtest::writeText;

TEST(ValidApp, AcceptsOnlyCanonicalConsoleOrigins) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: rejected
  };
  const Case cases[] = {
      {.text = "  http://localhost:8080//  ", .want = "http://localhost:8080"},
      {.text = "http://127.0.0.1:5173", .want = "http://127.0.0.1:5173"},
      {.text = "HTTPS://Console.Example.com", .want = "https://Console.Example.com"},
      {.text = "https://console.example.com/", .want = "https://console.example.com"},
      {.text = "https://[::1]:8443", .want = "https://[::1]:8443"},
      {.text = "http://console.example.com", .want = nullptr},
      {.text = "http://LOCALHOST:8080", .want = nullptr},
      {.text = "http://localhost.evil.com", .want = nullptr},
      {.text = "http://127.0.0.1.evil.com", .want = nullptr},
      {.text = "ftp://console.example.com", .want = nullptr},
      {.text = "javascript://localhost/%0aalert(1)", .want = nullptr},
      {.text = "https://console.example.com/path", .want = nullptr},
      {.text = "https://console.example.com?x=1", .want = nullptr},
      {.text = "https://console.example.com#frag", .want = nullptr},
      {.text = "https://user:pw@console.example.com", .want = nullptr},
      {.text = "https://@console.example.com", .want = nullptr},
      {.text = "https://evil.com%40console.example.com", .want = nullptr},
      {.text = "https://console.example.com:80a", .want = nullptr},
      {.text = "https://console.example.com\n.evil", .want = nullptr},
      {.text = "https://con sole.example.com", .want = nullptr},
      {.text = "https:///", .want = nullptr},
      {.text = "https:console.example.com", .want = nullptr},
      {.text = "", .want = nullptr},
      {.text = "/", .want = nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AppCheck got = validApp(c.text);
    EXPECT_EQ(got.ok, c.want != nullptr);
    // A refused text must leave origin empty, with no half-cleaned address in it.
    EXPECT_EQ(got.origin, c.want ? c.want : "");
  }
}

TEST(EnvValue, ReadsTheLastMatchingLine) {
  struct Case {
    const char* name;
    const char* content;
    const char* want;
  };
  // The key must start its line, blanks aside, and touch the equals sign. Double quotes around the
  // value are dropped, single quotes are kept.
  const Case cases[] = {
      {.name = "quoted", .content = "MIRRAVEL_APP=\"https://a.example\"\n", .want = "https://a.example"},
      {.name = "later wins", .content = "MIRRAVEL_APP=https://a\nMIRRAVEL_APP=https://b\n", .want = "https://b"},
      {.name = "crlf", .content = "X=1\r\nMIRRAVEL_APP=https://c\r\n", .want = "https://c"},
      {.name = "spaces around =", .content = "MIRRAVEL_APP = https://d\n", .want = ""},
      {.name = "comment", .content = "# MIRRAVEL_APP=https://e\n", .want = ""},
      {.name = "export", .content = "export MIRRAVEL_APP=https://f\n", .want = ""},
      {.name = "single quotes stay", .content = "MIRRAVEL_APP='https://g'", .want = "'https://g'"},
      {.name = "case-sensitive key", .content = "mirravel_app=https://h\n", .want = ""},
      {.name = "indented, value trimmed", .content = "   MIRRAVEL_APP=  https://i  \n", .want = "https://i"},
      {.name = "only quotes", .content = "MIRRAVEL_APP=\"\"\n", .want = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeText(dir.file("x.env"), c.content);
    EXPECT_EQ(envValue(dir.file("x.env"), "MIRRAVEL_APP"), c.want);
  }
  // A missing file reads like a missing key, so a lookup can simply go on to its next source.
  EXPECT_EQ(envValue("/nonexistent/x.env", "MIRRAVEL_APP"), "");
}

class AppUrl : public ::testing::Test {
 protected:
  // Members are built from the top down and destroyed in reverse: the folder must exist before the
  // paths taken from it, and the channel and service before the hub state that is given them.
  TempDir dir;
  FakeServiceManager manager;
  Logger log{dir.file("menubar.log")};
  HubService service{manager, log};
  HubChannel channel{dir.file("control.sock")};
  HubState hub{dir.path(), channel, service};

  // A value set in the developer's own shell would otherwise decide the result.
  void SetUp() override { ::unsetenv("MIRRAVEL_APP"); }
  void TearDown() override { ::unsetenv("MIRRAVEL_APP"); }

  void link() { writeText(dir.file("state.json"), R"({"device":{"id":"d1","token":"t1"}})"); }
  // Built anew on each call, so a second lookup in one test cannot lean on what the first object
  // kept.
  ConsoleAddress address() { return ConsoleAddress(hub, channel, {dir.file("user.env"), dir.file("hub.env")}); }
};

TEST_F(AppUrl, LinkedMacAsksTheHub) {
  link();
  FakeHub fake(channel.socketPath(), {R"({"ok":true,"result":{"appUrl":"https://hub.example/"}})"});
  ::setenv("MIRRAVEL_APP", "https://env.example", 1);
  // The variable holds a valid address too, so this shows that the hub wins. The missing final
  // slash shows that the hub's answer is cleaned as well.
  EXPECT_EQ(address().appURL(), "https://hub.example");
  // The liveness test connects first and sends nothing.
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests().back(), "{\"args\":null,\"op\":\"app.info\"}\n");
}

TEST_F(AppUrl, RejectedHubAnswerFallsThroughToTheEnvironment) {
  link();
  // Plain http to a host that is not loopback fails the origin check.
  FakeHub fake(channel.socketPath(), {R"({"ok":true,"result":{"appUrl":"http://evil.example"}})"});
  writeText(dir.file("user.env"), "MIRRAVEL_APP=https://user.example\n");
  ::setenv("MIRRAVEL_APP", "https://env.example", 1);
  EXPECT_EQ(address().appURL(), "https://env.example");
  ::setenv("MIRRAVEL_APP", "not a url", 1);
  EXPECT_EQ(address().appURL(), "https://user.example");
}

TEST_F(AppUrl, UnlinkedMacNeverAsksTheHub) {
  // This answer would be accepted, so only the missing link keeps it from being used.
  FakeHub fake(channel.socketPath(), {R"({"ok":true,"result":{"appUrl":"https://hub.example"}})"});
  writeText(dir.file("user.env"), "MIRRAVEL_APP=ftp://no\n");
  writeText(dir.file("hub.env"), "MIRRAVEL_APP=\"http://localhost:3000/\"\n");
  EXPECT_EQ(address().appURL(), "http://localhost:3000");
  // Even the liveness connection would be listed here, so the hub was not contacted at all.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AppUrl, PublicConsoleLast) { EXPECT_EQ(address().appURL(), kConsoleOrigin); }

TEST(Uri, QueryValuesAreDecodedFormStyle) {
  // The first value that decodes wins: the broken escape in "to=%zz&to=help" is passed over and
  // gives "help".
  EXPECT_EQ(firstQueryValue("to=chat%2Fabc&to=x", "to"), "chat/abc");
  EXPECT_EQ(firstQueryValue("a=1&to=a+b", "to"), "a b");
  EXPECT_EQ(firstQueryValue("to=%zz&to=help", "to"), "help");
  EXPECT_EQ(firstQueryValue("tox=1", "to"), std::nullopt);
}

}  // namespace
}  // namespace mv
