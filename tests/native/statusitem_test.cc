// The status item in this process, as a panel on the session bus reads it
// from another connection, with the console's microphone hook driven the
// way the web view drives it: live, then off.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "native/console/micwatch.h"
#include "native/mainqueue.h"
#include "native/statusitem/indicator.h"
#include "statusitem/icons.h"
#include "support/preconditions.h"

namespace {

using namespace std::chrono_literals;

// A panel's connection of its own, asked from the item's ready thread.
class PanelSide {
 public:
  // Opens a private connection instead of the shared one, so the item is read as another bus
  // client would read it. An unset address leaves both bus_ and error_ null; a failed connect sets
  // error_ only. why() tells the two apart by that.
  PanelSide() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address)
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error_);
  }
  ~PanelSide() {
    if (bus_) g_object_unref(bus_);
    if (error_) g_error_free(error_);
  }
  bool ready() const { return bus_ != nullptr; }
  std::string why() const {
    return error_ ? std::string(g_quark_to_string(error_->domain)) + " " + std::to_string(error_->code) + " " + error_->message
                  : "no DBUS_SESSION_BUS_ADDRESS";
  }

  // A property's value, or nothing while the item is not there.
  GVariant* property(const char* name) {
    // Blocks the calling thread for up to 2000 ms. The error is dropped, so an absent item, a
    // timeout and a reply of another type all come back as null.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, item_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // "v" hands out a new reference, so the value outlives the reply released next, and the caller
    // must unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string text(const char* name) {
    GVariant* value = property(name);
    if (!value) return "(none)";
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
  }
  std::pair<std::string, std::string> tooltip() {
    GVariant* tip = property("ToolTip");
    if (!tip) return {"(none)", ""};
    const gchar *title = nullptr, *body = nullptr;
    // "&s" lends pointers into tip, so both strings are copied into the pair before tip is
    // released. The two nulls skip the icon name and the pixmaps.
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &body);
    std::pair<std::string, std::string> out{title, body};
    g_variant_unref(tip);
    return out;
  }
  // Tests the condition before the clock, so it runs at least once even with a zero limit. The
  // limit is not strict: a condition that reads properties can block in its own calls past the
  // end.
  bool until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  GError* error_ = nullptr;
  // The item runs in this same process, so its bus name carries our own pid: pid 4242 gives
  // "org.kde.StatusNotifierItem-4242-1".
  std::string item_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
};

TEST(StatusItem, SaysListeningWhileTheMicrophoneIsLiveAndNoLonger) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    SKIP_OR_FAIL_UNDER_CI("needs a display and a session bus");
  auto item = mv::native::makeIndicatorStatusItem();
  item->prepareIcons(mv::allStatusIcons());
  item->setIcon(mv::connectedIcon());
  item->setTooltip("Mirravel — Connected");
  item->addItem("Open Mirravel", "");
  struct Seen {
    std::string status, attention;
    std::pair<std::string, std::string> tip;
  };
  // Filled in the ready callback and checked only after run() returns. A fatal assertion inside
  // the callback would return from it early and skip quit().
  Seen before, live, after;
  bool panelReady = false;
  std::string whyNot;
  item->run(
      [&] {
        PanelSide panel;
        panelReady = panel.ready();
        if (!panelReady) whyNot = panel.why();
        // Status and tooltip are read by separate calls, so both must match before a snapshot is
        // taken. The result is ignored on purpose of the flow below: after a timeout the snapshot
        // holds whatever was there, and the expectations at the end report it.
        auto settled = [&](const char* status, const std::string& tipTitle) {
          return panel.until([&] { return panel.text("Status") == status && panel.tooltip().first == tipTitle; },
                             5s);
        };
        if (panelReady) {
          settled("Active", "Mirravel — Connected");
          before = {panel.text("Status"), panel.text("AttentionIconName"), panel.tooltip()};
          // Posted to the main queue because this callback is on the ready thread; the wait that
          // follows covers the delay until it has run.
          mv::native::postToMain([] { mv::native::microphoneChanged(true); });
          settled("NeedsAttention", "Listening…");
          live = {panel.text("Status"), panel.text("AttentionIconName"), panel.tooltip()};
          mv::native::postToMain([] { mv::native::microphoneChanged(false); });
          settled("Active", "Mirravel — Connected");
          after = {panel.text("Status"), panel.text("AttentionIconName"), panel.tooltip()};
        }
        // Outside the condition, so that a failed connection also ends run() and reaches the
        // assertion on panelReady.
        item->quit();
      },
      [] {});
  ASSERT_TRUE(panelReady) << "no connection to the session bus: " << whyNot;
  EXPECT_EQ(before.status, "Active");
  EXPECT_EQ(before.tip, (std::pair<std::string, std::string>{"Mirravel — Connected", ""}));
  EXPECT_EQ(live.status, "NeedsAttention");
  EXPECT_EQ(live.attention, "mirravel-connected-listening");
  // While live, "Listening…" takes the title and the tooltip set earlier moves to the body;
  // turning the microphone off must restore the pair exactly.
  EXPECT_EQ(live.tip, (std::pair<std::string, std::string>{"Listening…", "Mirravel — Connected"}));
  EXPECT_EQ(after.status, "Active");
  EXPECT_EQ(after.tip, before.tip);
}

}  // namespace
