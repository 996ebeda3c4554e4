/*
 * Checks two clipboard readers by putting small scripts where the real tools would be and
 * comparing the text that comes back. PasteboardClipboard is given the path of its tool, while
 * DesktopClipboard finds one through PATH and WAYLAND_DISPLAY, so its test changes the process
 * environment and puts it back. A failed read is expected as empty text.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "prompts/clipcode.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeScript;

TEST(ClipboardTool, LimitsAndFailures) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::string want;
  };
  // Text over the limit is refused whole, not cut: 4096 bytes come back, 4097 give nothing. The
  // hanging script uses exec, so the pid it wrote is that of the sleep itself.
  const Case cases[] = {
      {.name = "untrimmed text", .script = "printf '  AB-123\\n'\n", .want = "  AB-123\n"},
      {.name = "exactly 4096 bytes", .script = "head -c 4096 /dev/zero | tr '\\0' x\n",
       .want = std::string(4096, 'x')},
      {.name = "one byte more", .script = "head -c 4097 /dev/zero | tr '\\0' x\n", .want = ""},
      {.name = "megabytes", .script = "head -c 5000000 /dev/zero | tr '\\0' x\n", .want = ""},
      {.name = "fails", .script = "echo partial; exit 1\n", .want = ""},
      {.name = "errors only on stderr", .script = "echo oops >&2\n", .want = ""},
      {.name = "hangs", .script = "echo $$ > " + dir.file("pid") + "; exec sleep 30\n", .want = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeScript(dir.file("pbpaste"), c.script);
    EXPECT_EQ(PasteboardClipboard(dir.file("pbpaste")).clipboardText(), c.want);
  }
  // The hanging reader was killed, not left behind.
  int pid = std::atoi(readText(dir.file("pid")).c_str());
  ASSERT_GT(pid, 0);
  // Signal 0 only probes. A killed child that nobody has waited for would still answer, so this
  // also needs the reader to have reaped it.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(PasteboardClipboard(dir.file("missing")).clipboardText(), "");
}

TEST(ClipboardTool, DesktopToolsOnPath) {
  TempDir dir;
  // The scripts print their own name and each argument followed by a space, hence the trailing
  // space in the texts expected below.
  for (const char* tool : {"wl-paste", "xclip"}) {
    writeScript(dir.file(std::string("bin/") + tool),
                std::string("printf '%s ' ") + tool + " \"$@\"\n");
  }
  std::string oldPath = std::getenv("PATH");
  const char* oldWayland = std::getenv("WAYLAND_DISPLAY");
  std::string savedWayland = oldWayland ? oldWayland : "";
  ::setenv("PATH", dir.file("bin").c_str(), 1);

  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(DesktopClipboard().clipboardText(), "wl-paste --no-newline ");
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(DesktopClipboard().clipboardText(), "xclip -selection clipboard -o ");
  ::setenv("PATH", dir.file("empty").c_str(), 1);
  EXPECT_EQ(DesktopClipboard().clipboardText(), "");

  ::setenv("PATH", oldPath.c_str(), 1);
  if (oldWayland) ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

}  // namespace
}  // namespace mv
