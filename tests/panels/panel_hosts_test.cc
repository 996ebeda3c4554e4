// The companion's status item in the panels of real desktops, each host in
// a session of its own (see panel_session.h), light and dark: it registers
// once, a left and a right click on its icon open its menu, an entry chosen
// by a click does its job, its tooltip is the status line, it is back with
// its current status line at once after the host restarts, and its icon
// reads on the panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "panels/panel_session.h"
#include "support/preconditions.h"

namespace {

using mvtest::Area;
using mvtest::HostCase;
using mvtest::PanelSession;
using mvtest::Shade;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kConnected = std::string("Connected as “") + mvtest::kPanelUser + "”";

// One session per host and shade, shared by the suite's tests: starting a
// desktop's panel takes seconds.
template <const HostCase& kCase>
struct Host {
  static const HostCase& hostCase() { return kCase; }
};

constexpr HostCase kXfceLight{"xfce-light", "xfce4-panel", Shade::Light};
constexpr HostCase kXfceDark{"xfce-dark", "xfce4-panel", Shade::Dark};
// Dark-mode, but the panel's own light colour is what shows.
constexpr HostCase kXfceOwnLight{"xfce-own-light", "xfce4-panel", Shade::Dark, true};
constexpr HostCase kMateLight{"mate-light", "mate-panel", Shade::Light};
constexpr HostCase kMateDark{"mate-dark", "mate-panel", Shade::Dark};
constexpr HostCase kLxqtLight{"lxqt-light", "lxqt-panel", Shade::Light};
constexpr HostCase kLxqtDark{"lxqt-dark", "lxqt-panel", Shade::Dark};
constexpr HostCase kWaybarLight{"waybar-light", "waybar", Shade::Light};
constexpr HostCase kWaybarDark{"waybar-dark", "waybar", Shade::Dark};

template <typename H>
class PanelHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = std::make_unique<PanelSession>(H::hostCase());
    if (!session->start()) {
      failedStart = session->why();
      missingPart = session->missing();
    }
  }
  static void TearDownTestSuite() { session.reset(); }

  // Each test finds the host and the companion running, with its item on
  // the panel (an earlier test may have ended either).
  void SetUp() override {
    if (missingPart) SKIP_OR_FAIL_UNDER_CI(failedStart);
    ASSERT_TRUE(failedStart.empty()) << failedStart;
    if (!session->hostWatching()) {
      ASSERT_TRUE(session->startHost()) << session->why();
    }
    if (!session->companionRunning()) {
      ASSERT_TRUE(session->startCompanion()) << session->why();
    }
    ASSERT_TRUE(mvtest::eventually([] { return session->statusLine() == kConnected; }, 20s))
        << "the status line did not follow the hub: " << session->statusLine();
    ASSERT_TRUE(session->closeMenu()) << "a menu stays open";
  }
  void TearDown() override {
    if (HasFailure() && session) {
      if (auto p = session->picture()) session->keepPicture(std::string("failed-") + currentTest(), *p);
    }
  }
  static std::string currentTest() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  // Clicks the icon with this button and waits for the menu to show.
  std::optional<Area> menuAfterClick(int button) {
    const Area& icon = session->icon();
    if (!session->click(icon.centreX(), icon.centreY(), button)) return std::nullopt;
    std::optional<Area> menu;
    mvtest::eventually([&] { return (menu = session->menuShown()).has_value(); }, 5s);
    if (menu) {
      if (auto p = session->picture()) session->keepPicture(currentTest(), *p);
    }
    return menu;
  }

  static inline std::unique_ptr<PanelSession> session;
  static inline std::string failedStart;
  static inline bool missingPart = false;
};

using Hosts = ::testing::Types<Host<kXfceLight>, Host<kXfceDark>, Host<kXfceOwnLight>, Host<kMateLight>,
                               Host<kMateDark>, Host<kLxqtLight>, Host<kLxqtDark>, Host<kWaybarLight>,
                               Host<kWaybarDark>>;

struct HostNames {
  template <typename H>
  static std::string GetName(int) {
    std::string name = H::hostCase().name;
    for (char& c : name) c = c == '-' ? '_' : c;
    return name;
  }
};
TYPED_TEST_SUITE(PanelHost, Hosts, HostNames);

TYPED_TEST(PanelHost, RegistersOnceAndItsIconReadsOnThePanel) {
  auto& s = *TestFixture::session;
  // Still one a moment later: no second registration, nothing left behind.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(s.registeredItems().size(), 1u);
  const Area& icon = s.icon();
  EXPECT_LE(icon.width, 48) << "more than one icon came into the tray";
  std::optional<mvtest::Picture> now = s.picture();
  ASSERT_TRUE(now);
  s.keepPicture("status-item", *now);
  mvtest::IconContrast contrast = mvtest::iconContrast(*now, s.emptyPanel(), icon);
  std::printf("%s: icon %dx%d at %d,%d on the panel's rgb(%d,%d,%d): %s\n", s.hostCase().name, icon.width, icon.height,
              icon.left, icon.top, mvtest::commonest(s.emptyPanel(), icon).r,
              mvtest::commonest(s.emptyPanel(), icon).g, mvtest::commonest(s.emptyPanel(), icon).b,
              mvtest::describe(contrast).c_str());
  EXPECT_TRUE(contrast.reads()) << mvtest::describe(contrast);
}

TYPED_TEST(PanelHost, ALeftClickOpensTheMenu) {
  EXPECT_TRUE(this->menuAfterClick(1)) << "no menu after a left click on the icon";
}

TYPED_TEST(PanelHost, ARightClickOpensTheMenu) {
  EXPECT_TRUE(this->menuAfterClick(3)) << "no menu after a right click on the icon";
}

TYPED_TEST(PanelHost, TheTooltipIsTheStatusLine) {
  auto& s = *TestFixture::session;
  std::optional<mvtest::ToolTip> tip = s.toolTip();
  ASSERT_TRUE(tip) << "the item has no ToolTip";
  EXPECT_NE((tip->title + "\n" + tip->text).find(kConnected), std::string::npos) << tip->title << " / " << tip->text;
}

// The watcher's name is on the bus before its host asks for items: the
// time counts from there, so that the host's own start does not.
TYPED_TEST(PanelHost, BackWithItsCurrentStatusLineWhenTheHostRestarts) {
  auto& s = *TestFixture::session;
  const std::optional<mvtest::ItemAddress> before = s.item();
  ASSERT_TRUE(before);
  s.killHost();
  ASSERT_FALSE(s.hostWatching());
  // The status changes while no host shows it.
  ASSERT_EQ(s.hubCtl({"connect", "Ann"}), 0);
  const std::string ann = "Connected as “Ann”";
  ASSERT_TRUE(mvtest::eventually([&] { return s.statusLine(*before) == ann; }, 20s))
      << "the item did not follow the hub without a host";
  ASSERT_TRUE(s.startHost()) << s.why();
  const Clock::time_point watching = Clock::now();
  ASSERT_TRUE(mvtest::eventually([&] { return s.item().has_value(); }, 10s)) << "the item did not come back";
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - watching);
  std::printf("%s: the item back %lld ms after the watcher\n", s.hostCase().name, static_cast<long long>(back.count()));
  EXPECT_LT(back, 1000ms);
  EXPECT_EQ(s.registeredItems().size(), 1u);
  EXPECT_EQ(s.statusLine(), ann);
  std::optional<mvtest::ToolTip> tip = s.toolTip();
  EXPECT_TRUE(tip && (tip->title + "\n" + tip->text).find(ann) != std::string::npos) << "the tooltip is not the status line";
  ASSERT_EQ(s.hubCtl({"connect", mvtest::kPanelUser}), 0);
}

// Last: the entry chosen is the menu's last, Close, which ends the companion.
TYPED_TEST(PanelHost, AnEntryChosenByAClickDoesItsJob) {
  auto& s = *TestFixture::session;
  std::optional<Area> menu = this->menuAfterClick(3);
  ASSERT_TRUE(menu) << "no menu after a right click on the icon";
  std::this_thread::sleep_for(300ms);
  // The panels' menus open downwards from the bar; Close is the bottom row.
  ASSERT_TRUE(s.click(menu->centreX(), menu->top + menu->height - 12, 1));
  EXPECT_EQ(s.waitCompanion(10s), 0) << "choosing Close did not end the companion";
  EXPECT_NE(s.companionLog().find("] quit from the menu"), std::string::npos) << s.companionLog();
}

}  // namespace
