// Hold-to-talk in the console window with a real sound server and a
// virtual microphone fed speech: the page records while the window is
// shown, hidden before its first recording, hidden during one, and again
// and again while hidden; the hidden view is parked only during a hold; its timers keep their pace while hidden; a frame
// of another origin gets no microphone; a sound server that is gone ends
// no recording in a hang and leaves the window answering.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "native/console_fixture.h"
#include "native/voice_fixture.h"
#include "native/console/windowstate.h"

namespace {

using mv::native::webState;
using mvtest::ConsoleVoice;
using mvtest::events;
using json = nlohmann::json;
using namespace std::chrono_literals;

TEST_F(ConsoleVoice, RecordsShownHiddenAndAgainWhileHidden) {
  showConsole(origin + "/", origin);
  {
    SCOPED_TRACE("shown");
    expectSpeech(hold(800ms), 800);
    EXPECT_EQ(viewToplevel(), GTK_WIDGET(webState().mainWeb->window()));
  }
  {
    SCOPED_TRACE("hidden during a recording");
    size_t before = recordings();
    key("down");
    pumpFor(300ms);
    bridge->hideWindow();
    pumpFor(1500ms);
    // The hold's last second fell wholly after the window went: the page
    // still heard speech, so the level over the hold stays a speech level.
    key("up");
    expectSpeech(lastRecording(before + 1), 1800);
    EXPECT_FALSE(bridge->windowVisible());
  }
  // The second to the ninth while hidden.
  for (int i = 2; i <= 9; ++i) {
    SCOPED_TRACE("hidden, recording " + std::to_string(i));
    expectSpeech(hold(700ms), 700);
  }
  // During the tenth the hidden page's view waits in an unmanaged window
  // beyond the screen, still mapped; shown again, it is back in the window
  // with the keys.
  size_t before = recordings();
  key("down");
  pumpFor(300ms);
  GtkWidget* parking = viewToplevel();
  EXPECT_NE(parking, GTK_WIDGET(webState().mainWeb->window()));
  EXPECT_EQ(gtk_window_get_window_type(GTK_WINDOW(parking)), GTK_WINDOW_POPUP);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(webState().mainWeb->web())));
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(parking), &x, &y);
  EXPECT_LT(x + gtk_widget_get_allocated_width(parking), 0);
  EXPECT_LT(y + gtk_widget_get_allocated_height(parking), 0);
  pumpFor(400ms);
  key("up");
  expectSpeech(lastRecording(before + 1), 700);
  bridge->showWindow((origin + "/").c_str(), origin.c_str(), "", false);
  ASSERT_TRUE(pumpUntil([] { return bridge->windowVisible(); }));
  EXPECT_EQ(viewToplevel(), GTK_WIDGET(webState().mainWeb->window()));
  EXPECT_FALSE(gtk_widget_get_visible(parking));
  EXPECT_EQ(gtk_window_get_focus(webState().mainWeb->window()), GTK_WIDGET(webState().mainWeb->web()));
  // The page went along and was not loaded again: it still has its ten.
  EXPECT_EQ(recordings(), 11u);
  EXPECT_EQ(countOf("loaded"), 1u);
}

// Parked, the page believes itself visible and paints at every call into
// it; so it is parked only from a hold's down until its recording ended
// and a short grace after, and really hidden between holds.
TEST_F(ConsoleVoice, ParkedOnlyFromAHoldUntilItsRecordingEnded) {
  showConsole(origin + "/", origin);
  bridge->hideWindow();
  pumpFor(300ms);
  {
    SCOPED_TRACE("hidden, before any hold");
    EXPECT_FALSE(viewParked());
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(webState().mainWeb->web())));
    EXPECT_EQ(pageVisibility(), "[\"hidden\"]");
  }
  size_t before = recordings();
  key("down");
  pumpFor(400ms);
  {
    SCOPED_TRACE("during a hold");
    EXPECT_TRUE(viewParked());
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(webState().mainWeb->web())));
    EXPECT_EQ(pageVisibility(), "[\"visible\"]");
  }
  pumpFor(400ms);
  key("up");
  expectSpeech(lastRecording(before + 1), 800);
  {
    SCOPED_TRACE("after the recording and its grace");
    EXPECT_TRUE(pumpUntil([] { return !viewParked(); }, 10s));
    EXPECT_FALSE(microphoneOn());
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(webState().mainWeb->web())));
    EXPECT_TRUE(pumpUntil([] { return pageVisibility() == "[\"hidden\"]"; }, 5s)) << pageVisibility();
  }
  {
    SCOPED_TRACE("a hold cut short while the view is being parked");
    before = recordings();
    key("down");
    key("up");
    json cut = lastRecording(before + 1);
    ASSERT_TRUE(cut.is_object()) << cut;
    EXPECT_EQ(eval("return mvDevConsole.lastKey"), "[\"up\"]");
    // No recording is left running, and the view goes back into hiding.
    EXPECT_TRUE(pumpUntil([] { return !viewParked() && !microphoneOn(); }, 10s));
    pumpFor(300ms);
    EXPECT_FALSE(microphoneOn());
  }
  // The next hold records as the first did.
  expectSpeech(hold(700ms), 700);
}

// A console never shown is ready for its first hold once its page has
// loaded: the engine has listed the microphone without opening it, so the
// first recording starts as the later ones do.
TEST_F(ConsoleVoice, RecordsInAWindowNeverShownAndHearsSilence) {
  size_t loaded = countOf("loaded");
  size_t warmed = countOf("capture-warm");
  bridge->ensureWindow((origin + "/").c_str(), origin.c_str(), "");
  ASSERT_TRUE(waitEvent("loaded", loaded));
  EXPECT_FALSE(bridge->windowVisible());
  EXPECT_EQ(waitEvent("capture-warm", warmed), "1 microphone");
  pumpFor(300ms);
  EXPECT_FALSE(microphoneOn());
  EXPECT_EQ(countOf("media"), 0u);  // no capture was asked for
  EXPECT_EQ(recordings(), 0u);
  expectSpeech(hold(800ms), 800);
  sound().silence();
  json quiet = hold(800ms);
  EXPECT_TRUE(quiet["error"].is_null()) << quiet;
  EXPECT_LT(quiet["peak"].get<double>(), 0.001) << quiet;
  EXPECT_TRUE(quiet["firstSpeechMs"].is_null()) << quiet;
  EXPECT_EQ(countOf("media"), 1u);  // the grant holds for the page
}

TEST_F(ConsoleVoice, HiddenPageTimersKeepTheirPace) {
  showConsole(origin + "/", origin);
  bridge->hideWindow();
  pumpFor(500ms);
  // Twenty 10 ms timers one after another: about 0.2 s at full speed,
  // twenty seconds when a hidden page is held to one timer a second.
  json took = json::parse(eval(
      "const t0 = performance.now();"
      "for (let i = 0; i < 20; i++) await new Promise(r => setTimeout(r, 10));"
      "return performance.now() - t0"))[0];
  EXPECT_LT(took.get<double>(), 2000) << took;
}

TEST_F(ConsoleVoice, AFrameOfAnotherOriginGetsNoMicrophone) {
  showConsole(origin + "/", origin);
  bridge->hideWindow();
  eval("mvDevPage.foreignFrame(); return 1");
  ASSERT_TRUE(pumpUntil([&] { return eval("return mvDevPage.foreignCamera") != "[null]"; }, 20s));
  EXPECT_EQ(eval("return mvDevPage.foreignCamera"), "[\"NotAllowedError\"]");
  // The console itself still records beside it.
  expectSpeech(hold(1500ms), 1500);
}

TEST_F(ConsoleVoice, ASoundServerThatGoesAwayHangsNothing) {
  showConsole(origin + "/", origin);
  bridge->hideWindow();
  size_t before = recordings();
  key("down");
  pumpFor(600ms);
  sound().stop();
  pumpFor(1s);
  key("up");
  json heard = lastRecording(before + 1);
  ASSERT_TRUE(heard.is_object()) << heard;
  EXPECT_GE(heard["durationMs"].get<int>(), 1500) << heard;
  // Without a server the next recording ends with the key, with an error
  // or, where the engine still hands out its last device, with silence.
  json none = hold(300ms);
  ASSERT_TRUE(none.is_object()) << none;
  EXPECT_TRUE(none["error"].is_string() || none["peak"].get<double>() == 0) << none;
  EXPECT_EQ(eval("return 7"), "[7]");
  ASSERT_TRUE(sound().restart()) << sound().why();
}

}  // namespace
