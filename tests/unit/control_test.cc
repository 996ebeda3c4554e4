/*
 * Tests the exchange between the companion and the hub: one line of JSON out, one JSON answer back
 * over a local socket. The framing tests check encoding and decoding on plain strings. The
 * ControlChannel fixture then runs a HubChannel against a FakeHub, which has to be listening on
 * the shared socket path before the channel is used. Silent, broken and oversized hubs must end in
 * an error text within the time and size limits, while hubAlive and hubAnswers are held to looser
 * questions than a full request.
 */
#include "hub/control.h"

#include <gtest/gtest.h>

#include "support/fake_hub.h"
#include "support/memory.h"
#include "support/preconditions.h"
#include "support/processes.h"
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
  // The JSON library keeps object keys sorted, so args comes before op and askId before decision
  // whatever order the caller used. Absent args become null, while an empty object stays {}. The
  // byte 0xff is not valid UTF-8 and goes out as the replacement character, ef bf bd, where the
  // library's default would throw.
  const Case cases[] = {
      {.op = "ak.pending", .args = std::nullopt, .want = "{\"args\":null,\"op\":\"ak.pending\"}\n"},
      {.op = "app.info", .args = json::object(), .want = "{\"args\":{},\"op\":\"app.info\"}\n"},
      {.op = "mcp.decide", .args = json{{"decision", "once"}, {"askId", "a1"}, {"by", "the menu bar on this Mac"}},
       .want = "{\"args\":{\"askId\":\"a1\",\"by\":\"the menu bar on this Mac\",\"decision\":\"once\"},\"op\":\"mcp.decide\"}\n"},
      {.op = "ak.decide", .args = json{{"reqId", "r \"1\""}, {"approve", true}},
       .want = "{\"args\":{\"approve\":true,\"reqId\":\"r \\\"1\\\"\"},\"op\":\"ak.decide\"}\n"},
      {.op = "signin.code", .args = json{{"cli", "c"}, {"code", std::string("bad\xff")}},
       .want = "{\"args\":{\"cli\":\"c\",\"code\":\"bad\xef\xbf\xbd\"},\"op\":\"signin.code\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(encodeRequest(c.op, c.args), c.want);
  }
}

TEST(ControlFraming, Answers) {
  struct Case {
    std::string answer;
    bool ok;
    std::string want;  // the raw result, or the error text
  };
  // The result must come back exactly as the hub wrote it: 1.50 and "[ ]" keep their spelling,
  // which parsing and writing them again would lose. A missing result gives an empty text and a
  // null one gives "null", so the two stay distinct. A missing "ok" counts as a failure without a
  // message, but one that is not a boolean makes the whole answer malformed.
  const Case cases[] = {
      {.answer = "{\"ok\":true,\"result\":{\"b\": 1.50, \"a\":[ ]}}\n", .ok = true,
       .want = "{\"b\": 1.50, \"a\":[ ]}"},
      {.answer = "{\"result\":\"x\",\"ok\":true}", .ok = true, .want = "\"x\""},
      {.answer = "{\"ok\":true}", .ok = true, .want = ""},
      {.answer = "{\"ok\":true,\"result\":null}", .ok = true, .want = "null"},
      {.answer = "{\"ok\":false,\"error\":\"no such request\"}", .ok = false, .want = "no such request"},
      {.answer = "{\"ok\":false}", .ok = false, .want = ""},
      {.answer = "{}", .ok = false, .want = ""},
      {.answer = "", .ok = false, .want = "unexpected answer from the hub: "},
      {.answer = "hello not json\n", .ok = false, .want = "unexpected answer from the hub: "},
      {.answer = "[1,2]", .ok = false, .want = "unexpected answer from the hub: the answer is not a JSON object"},
      {.answer = "{\"ok\":\"yes\"}", .ok = false,
       .want = "unexpected answer from the hub: \"ok\" is not true or false"},
      {.answer = "{\"ok\":true,\"result\":1} trailing", .ok = false, .want = "unexpected answer from the hub: "},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const auto& c) {
    auto got = decodeAnswer(c.answer);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.value(), c.want);
    } else if (c.want.rfind("unexpected answer from the hub: ", 0) == 0) {
      // Only the start is compared, because what follows can be the JSON parser's own wording.
      EXPECT_EQ(got.error().text.rfind(c.want, 0), 0u) << got.error().text;
      // Some detail must follow the prefix, even for an empty answer.
      EXPECT_GT(got.error().text.size(), std::string("unexpected answer from the hub: ").size());
    } else {
      EXPECT_EQ(got.error().text, c.want);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    check(c);
  }
}

class ControlChannel : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from dir and then used by channel, so these three must stay in this order. Nothing
  // listens on the path until a test creates a FakeHub.
  std::string sock = dir.file("control.sock");
  HubChannel channel{sock};
};

TEST_F(ControlChannel, NoSocketFailsAtOnce) {
  auto start = Clock::now();
  auto got = channel.controlRequest("ak.pending", std::nullopt, Seconds(5));
  ASSERT_FALSE(got.ok());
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
  // The whole list is compared, so an extra connection or a repeated request would fail here.
  EXPECT_EQ(hub.requests(), std::vector<std::string>{"{\"args\":null,\"op\":\"app.info\"}\n"});
}

TEST_F(ControlChannel, FaultyHubs) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool ok;
    std::string want;
  };
  // 900 << 10 is 921600 bytes, which stays under the 1048576 allowed for ak.pending even with the
  // JSON around it.
  const std::string bigName(900 << 10, 'n');  // a pending list near its limit
  const Case cases[] = {
      {.name = "closes without a byte", .reply = {""}, .ok = false, .want = "unexpected answer from the hub: "},
      {.name = "never answers", .reply = {"", false, 2s}, .ok = false, .want = kHubNoAnswer},
      {.name = "answers but never closes", .reply = {"{\"ok\":true,\"result\":7}", false, 2s}, .ok = true,
       .want = "7"},
      {.name = "answers garbage", .reply = {"<html>", true}, .ok = false,
       .want = "unexpected answer from the hub: "},
      {.name = "fails the operation", .reply = {"{\"ok\":false,\"error\":\"boom\"}"}, .ok = false, .want = "boom"},
      {.name = "large answer", .reply = {"{\"ok\":true,\"result\":{\"name\":\"" + bigName + "\"}}"},
       .ok = true, .want = "{\"name\":\"" + bigName + "\"}"},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const auto& c) {
    // Each row puts a new hub on the same path, so the previous one has to be gone by the end of
    // its row.
    FakeHub hub(sock, c.reply);
    // Half a second is well below the 2 s for which the slow rows hold the connection. An answer
    // that arrived in full still counts when the hub fails to close.
    auto got = channel.controlRequest("ak.pending", std::nullopt, Seconds(0.5));
    ASSERT_EQ(got.ok(), c.ok);
    const std::string& text = c.ok ? got.value() : got.error().text;
    // A wanted text ending in a blank is a prefix with varying detail after it; the others must
    // match exactly. No row may leave it empty, since back() needs a character.
    if (c.want.back() == ' ') {
      EXPECT_EQ(text.rfind(c.want, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// {"ok":true,"result":"xxx…"} with a result of size bytes.
FakeReply paddedAnswer(size_t size) {
  // The padding is passed as a count, so no text of that size is built here to disturb the memory
  // test.
  return {.bytes = "{\"ok\":true,\"result\":\"", .padding = size, .tail = "\"}"};
}

TEST_F(ControlChannel, AnswersAreLimitedPerOperation) {
  struct Case {
    const char* op;
    size_t size;
    bool ok;
  };
  // The sizes lie well to either side of each limit, so the few bytes of JSON around the padding
  // do not matter. For ak.pending, 1000 << 10 is 1024000 and passes, while 1100 << 10 is 1126400
  // and is over 1048576.
  const Case cases[] = {
      {.op = "ak.pending", .size = 1000 << 10, .ok = true},  {.op = "ak.pending", .size = 1100 << 10, .ok = false},
      {.op = "mcp.pending", .size = 1000 << 10, .ok = true}, {.op = "mcp.pending", .size = 1100 << 10, .ok = false},
      {.op = "signin.watch", .size = 250 << 10, .ok = true}, {.op = "signin.watch", .size = 300 << 10, .ok = false},
      {.op = "app.info", .size = 60 << 10, .ok = true},      {.op = "app.info", .size = 70 << 10, .ok = false},
      {.op = "voice.desktop", .size = 70 << 10, .ok = false}, {.op = "ak.decide", .size = 70 << 10, .ok = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.size));
    FakeHub hub(sock, paddedAnswer(c.size));
    auto got = channel.controlRequest(c.op, std::nullopt, Seconds(5));
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().text;
      // The raw result keeps its two quotation marks, so 1024000 bytes of padding come back as
      // 1024002.
      EXPECT_EQ(got.value().size(), c.size + 2);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text.rfind("unexpected answer from the hub: read: more than ", 0), 0u) << got.error().text;
    }
  }
}

TEST_F(ControlChannel, HugeAnswerIsCutAtItsLimitAndCostsNothingAfter) {
  // VmHWM is a high-water mark, so without a reset a peak from an earlier test would be counted
  // here.
  if (!mvtest::resetPeakMemory()) SKIP_OR_FAIL_UNDER_CI("no peak memory to reset in /proc/self");
  constexpr size_t kHundredMB = 100'000'000;
  FakeHub hub(sock, paddedAnswer(kHundredMB));
  // Read once the fake hub exists, so that setting it up is not charged to the request.
  const long before = *mvtest::statusKiB("VmRSS");
  auto got = channel.controlRequest("ak.pending", std::nullopt, Seconds(10));
  const long peak = *mvtest::statusKiB("VmHWM"), after = *mvtest::statusKiB("VmRSS");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "unexpected answer from the hub: read: more than 1048576 bytes");
  // The companion hung up at the limit: the hub got rid of little more
  // than that and the socket's buffers before its writes failed.
  ASSERT_TRUE(mvtest::eventually([&] { return hub.sent() > 0; }, 5000ms));
  EXPECT_LT(hub.sent(), size_t{8} << 20);
  // These figures are in KiB: 8 << 10 allows 8 MiB, room for the 1 MiB limit and its handling but
  // far less than the 100 MB on offer.
  EXPECT_LT(peak - before, 8 << 10) << "KiB at the peak";
  EXPECT_LT(after - before, 4 << 10) << "KiB kept";
}

TEST_F(ControlChannel, HubAnswersOnAnyJsonLine) {
  struct Case {
    std::string reply;
    bool want;
  };
  // The question is whether something there speaks JSON, not whether the operation worked, so a
  // refusal and a bare 42 both count. Text after the first newline is ignored.
  const Case cases[] = {
      {.reply = "{\"ok\":false,\"error\":\"busy\"}\nmore", .want = true},
      {.reply = "{\"ok\":true}\n", .want = true},
      {.reply = "42\n", .want = true},
      {.reply = "not json\n", .want = false},
      {.reply = "", .want = false},
  };
  // A failed ASSERT ends its row, not the rows after it.
  auto check = [&](const auto& c) {
    FakeHub hub(sock, {c.reply});
    EXPECT_EQ(channel.hubAnswers(), c.want);
    // True even for the rows that answer badly: being alive takes no valid answer.
    EXPECT_TRUE(channel.hubAlive());
    // Guards front() below, which must not be called on an empty list.
    ASSERT_FALSE(hub.requests().empty());
    EXPECT_EQ(hub.requests().front(), "{\"args\":{},\"op\":\"app.info\"}\n");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    check(c);
  }
}

}  // namespace
}  // namespace mv
