/*
 * Checks the protocol spoken over the hub's control socket: one line of JSON out, one JSON object
 * back. The framing tests call the encoder and decoder directly. The ControlChannel tests then
 * send real requests through a socket to a FakeHub that replies as scripted, including replies
 * that are late, broken or very large. Failures are expected as error texts in the result, not as
 * exceptions.
 */
#include "hub/control.h"

#include <gtest/gtest.h>

#include "support/fake_hub.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::FakeHub;
using mvtest::FakeReply;
using mvtest::TempDir;
using namespace std::chrono_literals;

TEST(ControlFraming, Requests) {
  using nlohmann::json;
  struct Case {
    std::string op;
    std::optional<json> args;
    std::string want;
  };
  // Keys come out sorted, because nlohmann's objects are ordered, so the lines can be compared as
  // text. Missing args are sent as null, which differs from an empty object. The invalid byte FF
  // becomes the replacement character EF BF BD; by default the library would throw on it.
  const Case cases[] = {
      {"ak.pending", std::nullopt, "{\"args\":null,\"op\":\"ak.pending\"}\n"},
      {"app.info", json::object(), "{\"args\":{},\"op\":\"app.info\"}\n"},
      {"mcp.decide", json{{"decision", "once"}, {"askId", "a1"}, {"by", "the menu bar on this Mac"}},
       "{\"args\":{\"askId\":\"a1\",\"by\":\"the menu bar on this Mac\",\"decision\":\"once\"},\"op\":\"mcp.decide\"}\n"},
      {"ak.decide", json{{"reqId", "r \"1\""}, {"approve", true}},
       "{\"args\":{\"approve\":true,\"reqId\":\"r \\\"1\\\"\"},\"op\":\"ak.decide\"}\n"},
      {"signin.code", json{{"cli", "c"}, {"code", std::string("bad\xff")}},
       "{\"args\":{\"cli\":\"c\",\"code\":\"bad\xef\xbf\xbd\"},\"op\":\"signin.code\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeRequest(c.op, c.args), c.want);
}

TEST(ControlFraming, Answers) {
  struct Case {
    std::string answer;
    bool ok;
    std::string want;  // the raw result, or the error text
  };
  // The result is passed on as the hub wrote it: "1.50" keeps its zero and the spaces stay, which
  // parsing and writing it again would lose. A missing result gives "", a null one "null". A
  // missing "ok" counts as a refusal, but an "ok" of another type is an unexpected answer.
  const Case cases[] = {
      {"{\"ok\":true,\"result\":{\"b\": 1.50, \"a\":[ ]}}\n", true, "{\"b\": 1.50, \"a\":[ ]}"},
      {"{\"result\":\"x\",\"ok\":true}", true, "\"x\""},
      {"{\"ok\":true}", true, ""},
      {"{\"ok\":true,\"result\":null}", true, "null"},
      {"{\"ok\":false,\"error\":\"no such request\"}", false, "no such request"},
      {"{\"ok\":false}", false, ""},
      {"{}", false, ""},
      {"", false, "unexpected answer from the hub: "},
      {"hello not json\n", false, "unexpected answer from the hub: "},
      {"[1,2]", false, "unexpected answer from the hub: the answer is not a JSON object"},
      {"{\"ok\":\"yes\"}", false, "unexpected answer from the hub: \"ok\" is not true or false"},
      {"{\"ok\":true,\"result\":1} trailing", false, "unexpected answer from the hub: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto got = decodeAnswer(c.answer);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.value(), c.want);
    } else if (c.want.rfind("unexpected answer from the hub: ", 0) == 0) {
      // Only the start is compared, since the rest may be the JSON parser's own wording. The size
      // check then makes sure that some reason follows.
      EXPECT_EQ(got.error().text.rfind(c.want, 0), 0u) << got.error().text;
      EXPECT_GT(got.error().text.size(), std::string("unexpected answer from the hub: ").size());
    } else {
      EXPECT_EQ(got.error().text, c.want);
    }
  }
}

class ControlChannel : public ::testing::Test {
 protected:
  TempDir dir;
  // Relies on dir being declared, and so constructed, before it. Nothing listens here until a test
  // starts a FakeHub.
  std::string sock = dir.file("control.sock");
  HubChannel channel{sock};
};

TEST_F(ControlChannel, NoSocketFailsAtOnce) {
  auto start = Clock::now();
  auto got = channel.controlRequest("ak.pending", std::nullopt, Seconds(5));
  ASSERT_FALSE(got.ok());
  // The text is the system's own message for a missing file, so the caller learns that the socket
  // isn't there.
  EXPECT_NE(got.error().text.find("No such file or directory"), std::string::npos) << got.error().text;
  EXPECT_LT(Clock::now() - start, 2s);  // generous: "at once", not after the limit
  EXPECT_FALSE(channel.hubAlive());
  EXPECT_FALSE(channel.hubAnswers());
}

TEST_F(ControlChannel, SendsOneFramedRequestAndReturnsTheRawResult) {
  FakeHub hub(sock, {"{\"ok\":true,\"result\":{\"appUrl\":\"http://127.0.0.1:1\"}}\n"});
  auto got = channel.controlRequest("app.info", std::nullopt, Seconds(3));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got.value(), "{\"appUrl\":\"http://127.0.0.1:1\"}");
  // One connection with one line: the request isn't repeated and no liveness check comes before
  // it.
  EXPECT_EQ(hub.requests(), std::vector<std::string>{"{\"args\":null,\"op\":\"app.info\"}\n"});
}

TEST_F(ControlChannel, FaultyHubs) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool ok;
    std::string want;
  };
  // 3 << 20 is 3145728 characters, far more than a single socket read returns, so the answer has
  // to be put together from many pieces.
  const std::string bigName(3 << 20, 'n');
  // The silent hub holds the connection for 2 s, well past the 0.5 s limit used below. A complete
  // answer still counts when the hub leaves the connection open, as the "7" shows.
  const Case cases[] = {
      {"closes without a byte", {""}, false, "unexpected answer from the hub: "},
      {"never answers", {"", false, 2s}, false, kHubNoAnswer},
      {"answers but never closes", {"{\"ok\":true,\"result\":7}", false, 2s}, true, "7"},
      {"answers garbage", {"<html>", true}, false, "unexpected answer from the hub: "},
      {"fails the operation", {"{\"ok\":false,\"error\":\"boom\"}"}, false, "boom"},
      {"multi-megabyte answer", {"{\"ok\":true,\"result\":{\"name\":\"" + bigName + "\"}}"}, true,
       "{\"name\":\"" + bigName + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHub hub(sock, c.reply);
    auto got = channel.controlRequest("ak.pending", std::nullopt, Seconds(0.5));
    ASSERT_EQ(got.ok(), c.ok);
    const std::string& text = c.ok ? got.value() : got.error().text;
    // An expected text that ends in a space is the fixed beginning of a message, so only that part
    // is compared. No expected text may be empty, as back() needs a character.
    if (c.want.back() == ' ') {
      EXPECT_EQ(text.rfind(c.want, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST_F(ControlChannel, HubAnswersOnAnyJsonLine) {
  struct Case {
    std::string reply;
    bool want;
  };
  // One line that parses as JSON is enough: a refusal or a bare 42 counts, and text after the line
  // break is ignored.
  const Case cases[] = {
      {"{\"ok\":false,\"error\":\"busy\"}\nmore", true},
      {"{\"ok\":true}\n", true},
      {"42\n", true},
      {"not json\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeHub hub(sock, {c.reply});
    EXPECT_EQ(channel.hubAnswers(), c.want);
    // Being alive takes only a successful connection, so it holds even for the hubs that answer
    // nothing useful.
    EXPECT_TRUE(channel.hubAlive());
    ASSERT_FALSE(hub.requests().empty());
    // The first entry is the one to look at, because the liveness check has connected since then.
    EXPECT_EQ(hub.requests().front(), "{\"args\":{},\"op\":\"app.info\"}\n");
  }
}

}  // namespace
}  // namespace mv
