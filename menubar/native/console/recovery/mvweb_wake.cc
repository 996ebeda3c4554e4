// Recovery after the computer wakes: the page's connections died with the
// sleep, so wait until the console's server answers, then load the page
// again. Each wake gets a number; a newer wake stops what an older one still
// has pending.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "faces/windoweventnames.h"
#include "native/mainqueue.h"
#include "native/console/mvweb.h"
#include "native/console/recovery/serveranswers.h"
#include "native/console/windowstate.h"
#include "native/console/windowside.h"

namespace mv::native {

namespace {

constexpr guint kReprobeMs = 10000;
constexpr guint kReloadMs = 500;

// Runs step on the main window made with serial after ms, unless that
// window has been replaced meanwhile: a recovery ends with its window.
void later(guint ms, uint64_t serial, std::function<void(MVWeb&)> step) {
  struct Pending {
    uint64_t serial;
    std::function<void(MVWeb&)> step;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        MVWeb* main = webState().mainWeb.get();
        if (main && main->serial() == pending->serial) pending->step(*main);
        return G_SOURCE_REMOVE;
      },
      new Pending{serial, std::move(step)}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace

void MVWeb::scheduleTestWake() {
  if (auto delay = testWakeDelay(std::getenv("MV_TEST_WAKE_AT"))) {
    later(static_cast<guint>(*delay) * 1000, serial_, [](MVWeb& main) { main.didWake(); });
  }
}

void MVWeb::didWake() {
  if (popup_) return;
  ++wakeSeq_;
  sendWindowEvent(windowevent::kWake, "the Mac woke from sleep: trying the server, then loading the page again on new connections");
  probeAfterWake(wakeSeq_);
}

void MVWeb::probeAfterWake(int64_t number) {
  if (number != wakeSeq_) return;
  ProbeTarget target = probeTarget(home_);
  // The probe may take seconds; only its answer comes back to the main loop.
  std::thread([target, number, serial = serial_] {
    bool answers = serverAnswers(target.host, target.port);
    postToMain([target, number, serial, answers] {
      MVWeb* main = webState().mainWeb.get();
      if (main && main->serial() == serial) main->wakeProbed(number, target.host, target.port, answers);
    });
  }).detach();
}

void MVWeb::wakeProbed(int64_t number, const std::string& host, int port, bool answers) {
  if (number != wakeSeq_) return;
  std::string where = host + ":" + std::to_string(port);
  if (!answers) {
    sendWindowEvent(windowevent::kWakeWait, where + " doesn't answer yet: again in 10 s");
    later(kReprobeMs, serial_, [number](MVWeb& main) { main.probeAfterWake(number); });
    return;
  }
  // The engine offers no way here to end its network process and with it
  // the connections from before the sleep, so that step is skipped ("wake-
  // network" is never sent); the reload below revalidates every resource.
  later(kReloadMs, serial_, [where](MVWeb& main) {
    sendWindowEvent(windowevent::kWakeReload, where + " answers");
    if (webkit_web_view_get_uri(main.web())) {
      webkit_web_view_reload_bypass_cache(main.web());
    } else {
      webkit_web_view_load_uri(main.web(), main.home().c_str());
    }
  });
}

}  // namespace mv::native
