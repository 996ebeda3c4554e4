// Each face's words: Linux's never speak of a Mac's things, and every text
// takes the same arguments on every face, so one call site serves both.
#include "faces/facetexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/console/appmenu.h"
#include "voicekey/voicetexts.h"

namespace mv {
namespace {

// The format verbs of a text, in order ("%s%d").
std::string verbsOf(std::string_view text) {
  std::string verbs;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    verbs += text.substr(i, 2);
    ++i;
  }
  return verbs;
}

std::vector<std::string> linuxTexts() {
  auto texts = everyText(kLinuxTexts);
  std::vector<std::string> all(texts.begin(), texts.end());
  for (bool desktop : {true, false}) {
    const VoiceTexts& v = linuxVoiceTexts(desktop);
    all.insert(all.end(), {v.noSuchKey, v.refused, v.needsPermission, v.waiting, v.permissionTitle,
                           v.permissionMessage});
  }
  for (const native::MenuEntry& e : native::menuTable(Face::Linux)) {
    all.insert(all.end(), {e.menu, e.title, e.tooltip});
  }
  return all;
}

TEST(FaceTexts, LinuxSpeaksOfWhatIsThere) {
  const char* const macWords[] = {"Mac", "menu bar", "menu-bar", "Dock", "Finder", "Terminal", "System Settings",
                                  "Hide Others", "Bring All to Front"};
  for (const std::string& text : linuxTexts()) {
    for (const char* word : macWords) EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
    // "This computer" where a sentence starts.
    EXPECT_NE(text.rfind("this computer", 0), 0u) << text;
    EXPECT_EQ(text.find(". this computer"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\nthis computer"), std::string::npos) << text;
  }
}

TEST(FaceTexts, EveryTextTakesTheSameArgumentsOnEveryFace) {
  auto mac = everyText(kMacTexts);
  auto linux = everyText(kLinuxTexts);
  for (size_t i = 0; i < mac.size(); ++i) {
    SCOPED_TRACE(std::string(mac[i]));
    EXPECT_EQ(verbsOf(mac[i]), verbsOf(linux[i]));
    EXPECT_FALSE(linux[i].empty());
    // The faces differ where the words do; a text left the same is a Mac's
    // word only if it has none.
    if (mac[i] == linux[i]) {
      EXPECT_EQ(mac[i].find("Mac"), std::string_view::npos);
    }
  }
  EXPECT_EQ(&faceTexts(Face::Mac), &kMacTexts);
  EXPECT_EQ(&faceTexts(Face::Linux), &kLinuxTexts);
}

}  // namespace
}  // namespace mv
