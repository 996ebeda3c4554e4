// The console window on a Wayland compositor of the test's own (headless
// sway, no X server): the window is a native Wayland window with the
// desktop entry's application id; hold-to-talk records while it is shown,
// after each way of putting it out of sight (close button, Ctrl+Q, the
// logic's hide) and in a window never shown, while the compositor shows no
// window and no pixel of the page; shown again, it is the same page.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk-layer-shell.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/console_fixture.h"
#include "native/displaychoice.h"
#include "native/voice_fixture.h"
#include "support/sway_session.h"
#include "support/temp_dir.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleVoice;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kAppId[] = "com.mirravel.Desktop";

// Started before GTK, which then finds the compositor. Without it GTK finds
// no display at all rather than the X server the suite runs beside.
class SwayEnvironment : public ::testing::Environment {
 public:
  static inline mvtest::SwaySession* sway = nullptr;
  static inline std::string failure;

  void SetUp() override {
    unsetenv("DISPLAY");
    setenv("GDK_BACKEND", "wayland", 1);
    folder_ = std::make_unique<mvtest::TempDir>();
    session_ = std::make_unique<mvtest::SwaySession>();
    if (!session_->start(folder_->path())) {
      failure = session_->why();
      unsetenv("WAYLAND_DISPLAY");
      return;
    }
    setenv("XDG_RUNTIME_DIR", session_->runtimeDir().c_str(), 1);
    setenv("WAYLAND_DISPLAY", session_->display().c_str(), 1);
    setenv("SWAYSOCK", session_->ipcSocket().c_str(), 1);
    sway = session_.get();
  }
  void TearDown() override {
    sway = nullptr;
    session_.reset();
    folder_.reset();
  }

 private:
  std::unique_ptr<mvtest::TempDir> folder_;
  std::unique_ptr<mvtest::SwaySession> session_;
};

[[maybe_unused]] ::testing::Environment* const swayEnvironment =
    ::testing::AddGlobalTestEnvironment(new SwayEnvironment);

struct View {
  std::string appId;
  std::string shell;
  bool visible = false;
};

void collectViews(const json& node, std::vector<View>& views) {
  if (node.contains("shell")) {
    views.push_back({node.value("app_id", ""), node.value("shell", ""), node.value("visible", false)});
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (node.contains(children)) {
      for (const json& child : node[children]) collectViews(child, views);
    }
  }
}

class ConsoleWayland : public ConsoleVoice {
 protected:
  void SetUp() override {
    if (!SwayEnvironment::sway) SKIP_OR_FAIL_UNDER_CI("no Wayland compositor: " + SwayEnvironment::failure);
    ConsoleVoice::SetUp();
  }

  static std::vector<View> views() {
    std::vector<View> all;
    json tree = json::parse(SwayEnvironment::sway->ask("get_tree"), nullptr, false);
    EXPECT_TRUE(tree.is_object()) << "swaymsg gave no tree";
    if (tree.is_object()) collectViews(tree, all);
    return all;
  }

  // The compositor's views of ours that the person can see.
  static size_t visibleViews() {
    size_t n = 0;
    for (const View& v : views()) n += v.appId == kAppId && v.visible;
    return n;
  }

  // Waits until the compositor has caught up with the window.
  static bool compositorShows(size_t count) {
    return pumpUntil([&] { return visibleViews() == count; }, 5s);
  }

  // The compositor's whole output holds one colour: its empty desktop.
  static void expectEmptyScreen() {
    mvtest::TempDir folder;
    std::string path = folder.file("screen.png");
    ASSERT_TRUE(SwayEnvironment::sway->picture(path));
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    ASSERT_NE(shot, nullptr);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    int channels = gdk_pixbuf_get_n_channels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot);
    size_t differing = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        differing += p[0] != pixels[0] || p[1] != pixels[1] || p[2] != pixels[2];
      }
    }
    g_object_unref(shot);
    EXPECT_EQ(differing, 0u) << "pixels of something on the empty desktop";
  }

  // Between holds (once a recording just made has ended and its grace
  // passed) the view is in the hidden window, which the compositor does
  // not show; the page believes itself hidden.
  static void expectHiddenBetweenHolds() {
    EXPECT_FALSE(bridge->windowVisible());
    EXPECT_TRUE(compositorShows(0)) << visibleViews() << " views of ours still visible";
    EXPECT_TRUE(pumpUntil([] { return !viewParked(); }, 10s));
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(webState().mainWeb->web())));
    EXPECT_TRUE(pumpUntil([] { return pageVisibility() == "[\"hidden\"]"; }, 5s)) << pageVisibility();
  }

  // During a hold the view waits mapped in the invisible layer.
  static void expectParkedOutOfSight() {
    EXPECT_FALSE(bridge->windowVisible());
    EXPECT_TRUE(compositorShows(0)) << visibleViews() << " views of ours still visible";
    GtkWidget* top = viewToplevel();
    EXPECT_NE(top, GTK_WIDGET(webState().mainWeb->window()));
    EXPECT_TRUE(GTK_IS_WINDOW(top) && gtk_layer_is_layer_window(GTK_WINDOW(top)));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(webState().mainWeb->web())));
  }
};

// sway has a layer shell: the console stays a Wayland window even where
// XWayland is there to take it.
TEST(DisplayChoiceOnSway, ALayerShellKeepsTheConsoleOnWayland) {
  if (!SwayEnvironment::sway) {
    SKIP_OR_FAIL_UNDER_CI("no headless sway: " + SwayEnvironment::failure);
  }
  EXPECT_EQ(mv::native::waylandHasGlobal(mv::native::kLayerShellGlobal, 2s), true);
  EXPECT_EQ(mv::native::waylandHasGlobal("mv_no_such_global_v1", 2s), false);

  const char* backend = std::getenv("GDK_BACKEND");
  std::string chosen = backend ? backend : "";
  unsetenv("GDK_BACKEND");
  setenv("DISPLAY", ":97", 1);  // as if XWayland ran beside it
  EXPECT_FALSE(mv::native::chooseDisplayBackend());
  unsetenv("DISPLAY");
  if (!chosen.empty()) setenv("GDK_BACKEND", chosen.c_str(), 1);
}

TEST_F(ConsoleWayland, ANativeWindowThatRecordsWhileOutOfSight) {
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkWaylandDisplay");
  showConsole(origin + "/", origin);
  ASSERT_TRUE(compositorShows(1));
  for (const View& v : views()) {
    if (v.appId == kAppId) {
      EXPECT_EQ(v.shell, "xdg_shell");
    }
  }
  expectSpeech(hold(700ms), 700);
  EXPECT_EQ(viewToplevel(), GTK_WIDGET(webState().mainWeb->window()));

  struct Way {
    const char* name;
    std::function<void()> hide;
  };
  const std::vector<Way> ways = {
      {"the close button", [] { gtk_window_close(webState().mainWeb->window()); }},
      // The key as the person presses it, through the compositor.
      {"Ctrl+Q",
       [] {
         // The seat gains its keyboard only when wtype connects: the pause
         // and the running main loop let the window take it up first.
         mvtest::Process keys("/usr/bin/wtype", {"-s", "400", "-M", "ctrl", "q", "-m", "ctrl"}, {});
         EXPECT_TRUE(pumpUntil([&] { return !keys.running(); }, 10s));
       }},
      {"the logic's hide", [] { bridge->hideWindow(); }},
  };
  size_t heard = recordings();
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.hide();
    ASSERT_TRUE(pumpUntil([] { return !bridge->windowVisible(); }, 5s));
    pumpFor(300ms);
    expectHiddenBetweenHolds();
    size_t before = recordings();
    key("down");
    pumpFor(300ms);
    expectParkedOutOfSight();
    if (&way == &ways.front()) expectEmptyScreen();
    pumpFor(400ms);
    key("up");
    expectSpeech(lastRecording(before + 1), 700);
    expectSpeech(hold(700ms), 700);
    bridge->showWindow((origin + "/").c_str(), origin.c_str(), "", false);
    ASSERT_TRUE(pumpUntil([] { return bridge->windowVisible(); }));
    EXPECT_TRUE(compositorShows(1));
    EXPECT_EQ(viewToplevel(), GTK_WIDGET(webState().mainWeb->window()));
    EXPECT_EQ(gtk_window_get_focus(webState().mainWeb->window()), GTK_WIDGET(webState().mainWeb->web()));
    // The same page, not loaded again: it kept every recording.
    heard += 2;
    EXPECT_EQ(recordings(), heard);
    EXPECT_EQ(countOf("loaded"), 1u);
  }
  EXPECT_EQ(countOf("quit-hid"), 1u);  // Ctrl+Q went the quit way
  expectSpeech(hold(700ms), 700);
}

TEST_F(ConsoleWayland, AWindowNeverShownRecordsAndIsNowhereToBeSeen) {
  size_t loaded = countOf("loaded");
  size_t warmed = countOf("capture-warm");
  bridge->ensureWindow((origin + "/").c_str(), origin.c_str(), "");
  ASSERT_TRUE(waitEvent("loaded", loaded));
  // Listed, not opened: no capture asked for before the first hold.
  EXPECT_EQ(waitEvent("capture-warm", warmed), "1 microphone");
  pumpFor(300ms);
  EXPECT_FALSE(microphoneOn());
  EXPECT_EQ(countOf("media"), 0u);
  expectHiddenBetweenHolds();
  for (const View& v : views()) EXPECT_NE(v.appId, kAppId) << "a view of ours in the compositor's tree";
  size_t before = recordings();
  key("down");
  pumpFor(400ms);
  expectParkedOutOfSight();
  for (const View& v : views()) EXPECT_NE(v.appId, kAppId) << "a view of ours in the compositor's tree";
  pumpFor(400ms);
  key("up");
  expectSpeech(lastRecording(before + 1), 800);
  expectSpeech(hold(800ms), 800);
}

}  // namespace
