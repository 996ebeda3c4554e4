// The dialog command lines against the real zenity on the test display: a
// fake zenity takes any option, the real one ends at once on one it does not
// know, which the companion would read as the no button.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dialogs.h"
#include "support/processes.h"

namespace {

using std::chrono::seconds;

TEST(RealZenity, TakesTheQuestionAndMessageCommandLines) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on the test display (scripts/test.sh)";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"question", mv::zenityAskArgs("Mirravel — allow this?", "-x wants to run \"ls\" <b>", "Allow", "Deny", false, 1)},
      {"question, no by default", mv::zenityAskArgs("T", "M", "Yes", "No", true, 1)},
      {"message", mv::zenityInformArgs("Mirravel hub isn't running", "Text")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The message has no give-up of its own; one second here ends it.
    if (args.front() == "--info") args.push_back("--timeout=1");
    mvtest::Process zenity("/usr/bin/zenity", args, {});
    // 5: it showed the dialog and gave up after a second, as asked.
    EXPECT_EQ(zenity.wait(seconds(30)), 5) << c.what;
  }
}

}  // namespace
