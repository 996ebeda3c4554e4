// The dialog command lines against the real zenity on the test display. A
// fake zenity takes anything; the real one ends at once on texts it cannot
// read in its locale, which the companion would take for the no button.
#include <gtest/gtest.h>

#include <cstdlib>

#include "prompts/dialogs.h"
#include "support/processes.h"

namespace {

using std::chrono::seconds;

// Runs zenity under the given LANG (nullopt: none) and returns how it ended.
std::optional<int> zenityUnder(const std::optional<std::string>& lang, const std::vector<std::string>& args) {
  mvtest::EnvChanges env{{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", lang}};
  if (auto locale = mv::zenityLocale(nullptr, nullptr, lang ? lang->c_str() : nullptr)) env["LC_ALL"] = *locale;
  mvtest::Process zenity("/usr/bin/zenity", args, env);
  return zenity.wait(seconds(30));
}

TEST(RealZenity, ShowsTheCompanionsTextsWhateverTheLocale) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on the test display (scripts/test.sh)";
  std::vector<std::string> question =
      mv::zenityAskArgs("Mirravel — allow this?", "“Claude” wants to run -x <b>", "Allow", "Deny", false, 1);
  std::vector<std::string> message = mv::zenityInformArgs("Mirravel — confirm on this computer", "Text");
  message.push_back("--timeout=1");  // a message has no give-up of its own
  for (const std::optional<std::string>& lang : {std::optional<std::string>("C.UTF-8"),
                                                 std::optional<std::string>("C"), std::optional<std::string>()}) {
    // 5: it showed the dialog and gave up after a second, as asked.
    EXPECT_EQ(zenityUnder(lang, question), 5) << lang.value_or("no LANG");
    EXPECT_EQ(zenityUnder(lang, message), 5) << lang.value_or("no LANG");
  }
}

}  // namespace
