// Hold-to-talk in the console window: a sound server with a virtual
// microphone fed speech for the whole run, and a fixture that holds the key
// and reads what the page heard.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "native/console_fixture.h"
#include "native/console/windowstate.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace mvtest {

// Started before any test, so that every web process the engine starts
// finds it.
class SoundEnvironment : public ::testing::Environment {
 public:
  static inline mvtest::SoundServer* sound = nullptr;
  static inline std::string failure;

  void SetUp() override {
    folder_ = std::make_unique<mvtest::TempDir>();
    server_ = std::make_unique<mvtest::SoundServer>();
    if (!server_->start(folder_->path())) {
      failure = server_->why();
      return;
    }
    setenv("PULSE_SERVER", server_->address().c_str(), 1);
    sound = server_.get();
  }
  void TearDown() override {
    sound = nullptr;
    server_.reset();
    folder_.reset();
  }

 private:
  std::unique_ptr<mvtest::TempDir> folder_;
  std::unique_ptr<mvtest::SoundServer> server_;
};

inline ::testing::Environment* const soundEnvironment =
    ::testing::AddGlobalTestEnvironment(new SoundEnvironment);

// A level well above the sample's silences and far above a silent source.
constexpr double kSpeechLevel = 0.01;

using json = nlohmann::json;

class ConsoleVoice : public ConsoleWindow {
 protected:
  void SetUp() override {
    ConsoleWindow::SetUp();
    if (IsSkipped()) return;
    if (!SoundEnvironment::sound) {
      if (std::getenv("CI")) FAIL() << "no sound server: " << SoundEnvironment::failure;
      GTEST_SKIP() << "no sound server: " << SoundEnvironment::failure;
    }
    sound().speak();
  }
  void TearDown() override {
    if (SoundEnvironment::sound) sound().silence();
    ConsoleWindow::TearDown();
  }
  static mvtest::SoundServer& sound() { return *SoundEnvironment::sound; }

  // The key as the voice keys send it: the hold, then the page call.
  static void key(const char* state) {
    bridge->voiceHold(std::string_view(state) == "down" ? 1 : 0);
    std::string call = std::string("window.mvDesktopVoice && window.mvDesktopVoice.key('") + state + "')";
    bridge->runInWindow(call.c_str());
  }

  static size_t recordings() {
    json count = json::parse(eval("return mvDevConsole.recordings.length"), nullptr, false);
    EXPECT_TRUE(count.is_array()) << eval("return mvDevConsole.recordings.length");
    return count.is_array() ? count[0].get<size_t>() : 0;
  }

  // Waits until the page has this many recordings and returns the last.
  static json lastRecording(size_t count) {
    pumpUntil([&] { return recordings() >= count; }, 10s);
    json last = json::parse(eval("return JSON.parse(JSON.stringify(mvDevConsole.recordings.slice(-1)[0] || null))"),
                            nullptr, false);
    return last.is_array() ? last[0] : json();
  }

  // Holds the key for a while and returns what the page heard.
  static json hold(std::chrono::milliseconds span) {
    size_t before = recordings();
    key("down");
    pumpFor(span);
    key("up");
    return lastRecording(before + 1);
  }

  // The page heard speech for the whole hold.
  static void expectSpeech(const json& heard, int heldMs) {
    ASSERT_TRUE(heard.is_object()) << heard;
    EXPECT_TRUE(heard["error"].is_null()) << heard;
    ASSERT_TRUE(heard["startMs"].is_number()) << heard;
    EXPECT_GE(heard["durationMs"].get<int>(), heldMs - 50) << heard;
    // Speech has its pauses: a short hold is judged by its loudest look.
    EXPECT_GT(heard["peak"].get<double>(), kSpeechLevel) << heard;
    EXPECT_TRUE(heard["firstSpeechMs"].is_number()) << heard;
  }

  static GtkWidget* viewToplevel() { return gtk_widget_get_toplevel(GTK_WIDGET(webState().mainWeb->web())); }
  static bool viewParked() { return viewToplevel() != GTK_WIDGET(webState().mainWeb->window()); }
  static bool microphoneOn() {
    return webkit_web_view_get_microphone_capture_state(webState().mainWeb->web()) != WEBKIT_MEDIA_CAPTURE_STATE_NONE;
  }
  // What the page itself believes: "visible" while parked, else "hidden".
  static std::string pageVisibility() { return eval("return document.visibilityState"); }
};

}  // namespace mvtest
