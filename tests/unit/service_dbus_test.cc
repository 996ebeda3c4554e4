/*
 * Runs UserManagerService against a private dbus-daemon, with a fake systemd manager served from a
 * thread of the test process. The fixture points the session bus address at that daemon and puts a
 * recording systemctl first on PATH, so a test can tell whether an answer came over the bus or
 * from the command. Bus tests start the daemon, then the fake manager, and change the shared
 * ManagerScript under its mutex between calls to the service. Locals go in reverse order, so the
 * fake manager leaves the bus before the daemon ends. A separate table test covers
 * plainUserBusPath without any bus.
 */
#include "hub/service_dbus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace mv {
namespace {

using mvtest::eventually;
using mvtest::Process;
using mvtest::readText;
using mvtest::TempDir;
using mvtest::writeScript;
using std::chrono::milliseconds;

// systemd writes a unit's name into its object path with each dot as _2e (0x2e is the dot), so
// this is com.mirravel.hub.service.
constexpr char kUnitPath[] = "/org/freedesktop/systemd1/unit/com_2emirravel_2ehub_2eservice";

// What the fake manager answers; read on its own thread under mu.
struct ManagerScript {
  // Let go of this before calling the service: the fake's handlers take it too, so a test holding
  // it across a call would get no reply.
  std::mutex mu;
  std::optional<std::string> activeState = "active";  // nullopt: no such unit
  bool silent = false;                                // never answers
  std::string jobResult = "done";
  // True sends JobRemoved ahead of the reply that names the job, so the caller sees a job end
  // before it knows the job's path.
  bool signalBeforeReply = false;
  std::vector<std::string> calls;  // "StartUnit com.mirravel.hub.service replace"
};

// A user manager's D-Bus face, on a bus of the test's own: the calls the
// companion makes, and JobRemoved after a job.
class FakeManager {
 public:
  FakeManager(const std::string& address, ManagerScript& script) : script_(script) {
    // The daemon's socket file shows before it listens.
    bool ready = eventually(
        [&] {
          // A retry drops the failed connection and begins anew; on the first try bus_ is null,
          // which sd-bus accepts.
          sd_bus_flush_close_unref(bus_);
          sd_bus_new(&bus_);
          sd_bus_set_address(bus_, address.c_str());
          sd_bus_set_bus_client(bus_, 1);
          return sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0) >= 0;
        },
        milliseconds(5000));
    if (!ready) {
      ADD_FAILURE() << "the fake manager cannot take its name on " << address;
      return;
    }
    sd_bus_add_object(bus_, nullptr, "/org/freedesktop/systemd1", &FakeManager::onManager, this);
    sd_bus_add_object(bus_, nullptr, kUnitPath, &FakeManager::onUnit, this);
    // Started last: an sd_bus connection isn't thread-safe, so from here only the thread uses it
    // until the destructor has joined.
    thread_ = std::thread([this] {
      while (!stop_) {
        // A positive result means progress was made and more may be queued. Otherwise an idle wait
        // lasts at most 50000 µs, so stop_ is seen within about 50 ms.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50000);
      }
    });
  }
  ~FakeManager() {
    stop_ = true;
    // Not joinable when the constructor gave up before starting the thread.
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

 private:
  // The return value steers sd-bus: 1 means handled, 0 leaves the call to sd-bus, and a negative
  // value is sent back as an error. A silent manager returns 1 without replying, so the caller
  // waits until its own limit.
  static int onManager(sd_bus_message* m, void* self, sd_bus_error* error) {
    auto& f = *static_cast<FakeManager*>(self);
    std::lock_guard<std::mutex> lock(f.script_.mu);
    if (f.script_.silent) return 1;
    std::string member = sd_bus_message_get_member(m);
    const char* unit = nullptr;
    if (member == "GetUnit") {
      sd_bus_message_read(m, "s", &unit);
      if (!f.script_.activeState)
        return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", unit);
      return sd_bus_reply_method_return(m, "o", kUnitPath);
    }
    if (member == "StartUnit" || member == "RestartUnit") {
      const char* mode = nullptr;
      sd_bus_message_read(m, "ss", &unit, &mode);
      f.script_.calls.push_back(member + " " + unit + " " + mode);
      const char* job = "/org/freedesktop/systemd1/job/7";
      auto removed = [&] {
        return sd_bus_emit_signal(f.bus_, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                  "JobRemoved", "uoss", 7u, job, unit, f.script_.jobResult.c_str());
      };
      if (f.script_.signalBeforeReply) removed();
      sd_bus_reply_method_return(m, "o", job);
      if (!f.script_.signalBeforeReply) removed();
      return 1;
    }
    return 0;
  }
  static int onUnit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& f = *static_cast<FakeManager*>(self);
    std::lock_guard<std::mutex> lock(f.script_.mu);
    if (f.script_.silent) return 1;
    // A call on the unit's path gets the state as a variant holding a string, whichever property
    // it asked for. A missing state becomes empty text.
    return sd_bus_reply_method_return(m, "v", "s", f.script_.activeState.value_or("").c_str());
  }

  ManagerScript& script_;
  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class UserManagerBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* oldAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, since the setenv below may invalidate what getenv returned; nullopt records
    // an unset variable, so TearDown unsets it rather than leaving it empty.
    savedAddress_ = oldAddress ? std::optional<std::string>(oldAddress) : std::nullopt;
    savedPath_ = std::getenv("PATH");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // A systemctl that only records, to show when the face falls back.
    writeScript(dir.file("bin/systemctl"), "echo \"$*\" >> " + dir.file("systemctl.calls") + "\nexit 3\n");
    ::setenv("PATH", (dir.file("bin") + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    savedAddress_ ? ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_->c_str(), 1)
                  : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PATH", savedPath_.c_str(), 1);
  }

  // The old socket file is removed first, or the wait below could be satisfied by one left from an
  // earlier daemon.
  std::unique_ptr<Process> startBus() {
    ::unlink(dir.file("bus").c_str());
    auto bus = std::make_unique<Process>("/usr/bin/dbus-daemon",
                                         std::vector<std::string>{"--session", "--nofork", "--address=" + address},
                                         mvtest::EnvChanges{});
    EXPECT_TRUE(eventually([&] { return mvtest::fileExists(dir.file("bus")); }, milliseconds(5000)));
    return bus;
  }
  std::string systemctlCalls() { return readText(dir.file("systemctl.calls")); }

  // Must stay above address, whose initializer uses it: members are initialized in the order
  // declared.
  TempDir dir;
  std::string address = "unix:path=" + dir.file("bus");
  ManagerScript script;

 private:
  std::optional<std::string> savedAddress_;
  std::string savedPath_;
};

// The addresses the socket client speaks itself; the others go to libsystemd.
TEST(PlainUserBusPath, OnlyOnePlainUnixPath) {
  struct Case {
    const char* address;
    const char* runtime;
    std::optional<std::string> path;
  };
  // An address that is set wins; the runtime folder, with /bus appended, serves when the address
  // is null or empty. Escapes are decoded (%20 to a blank) and a guid is skipped before or after
  // the path. Lists of addresses, other transports, an empty path and a cut-off escape give
  // nullopt.
  const Case cases[] = {
      {.address = "unix:path=/run/user/5/bus", .runtime = nullptr, .path = "/run/user/5/bus"},
      {.address = "unix:path=/tmp/a%20b/bus,guid=0123", .runtime = "/ignored", .path = "/tmp/a b/bus"},
      {.address = "unix:guid=0123,path=/x", .runtime = nullptr, .path = "/x"},
      {.address = nullptr, .runtime = "/run/user/5", .path = "/run/user/5/bus"},
      {.address = "", .runtime = "/run/user/5", .path = "/run/user/5/bus"},
      {.address = nullptr, .runtime = nullptr, .path = std::nullopt},
      {.address = "unix:abstract=/tmp/dbus-x", .runtime = nullptr, .path = std::nullopt},
      {.address = "unix:path=/a;unix:path=/b", .runtime = nullptr, .path = std::nullopt},
      {.address = "tcp:host=localhost,port=1", .runtime = nullptr, .path = std::nullopt},
      {.address = "unix:path=/a%2", .runtime = nullptr, .path = std::nullopt},
      {.address = "unix:path=", .runtime = nullptr, .path = std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainUserBusPath(c.address, c.runtime), c.path) << (c.address ? c.address : "(unset)");
  }
}

TEST_F(UserManagerBusTest, LoadedFollowsTheUnitsActiveState) {
  auto bus = startBus();
  FakeManager manager(address, script);
  UserManagerService service(dir.file("home"));
  struct Case {
    std::optional<std::string> state;
    bool loaded;
  };
  // A failed unit counts as loaded, while an inactive or unknown one doesn't, and neither does an
  // unexpected state such as maintenance or empty text.
  const Case cases[] = {
      {.state = "active", .loaded = true},
      {.state = "activating", .loaded = true},
      {.state = "deactivating", .loaded = true},
      {.state = "reloading", .loaded = true},
      {.state = "failed", .loaded = true},
      {.state = "inactive", .loaded = false},
      {.state = std::nullopt, .loaded = false},
      {.state = "maintenance", .loaded = false},
      {.state = "", .loaded = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.value_or("(no such unit)"));
    {
      std::lock_guard<std::mutex> lock(script.mu);
      script.activeState = c.state;
    }
    EXPECT_EQ(service.isLoaded(), c.loaded) << c.state.value_or("(no such unit)");
  }
  EXPECT_EQ(systemctlCalls(), "") << "the manager answered every question; nothing was started";
}

// The result comes with JobRemoved, not with the method's reply, so the failed case shows that
// load waited for the signal.
TEST_F(UserManagerBusTest, JobsWaitForTheirEnd) {
  auto bus = startBus();
  FakeManager manager(address, script);
  UserManagerService service(dir.file("home"));
  struct Case {
    bool restart;
    std::string result;
    bool signalBeforeReply;
    std::string call, error;
  };
  const Case cases[] = {
      {.restart = false, .result = "done", .signalBeforeReply = false,
       .call = "StartUnit com.mirravel.hub.service replace", .error = "<nil>"},
      {.restart = true, .result = "done", .signalBeforeReply = false,
       .call = "RestartUnit com.mirravel.hub.service replace", .error = "<nil>"},
      {.restart = true, .result = "done", .signalBeforeReply = true,
       .call = "RestartUnit com.mirravel.hub.service replace", .error = "<nil>"},
      {.restart = false, .result = "failed", .signalBeforeReply = false,
       .call = "StartUnit com.mirravel.hub.service replace", .error = "the job ended: failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + ", " + c.result);
    {
      std::lock_guard<std::mutex> lock(script.mu);
      script.jobResult = c.result;
      script.signalBeforeReply = c.signalBeforeReply;
      script.calls.clear();
    }
    RunResult run = c.restart ? service.restart() : service.load();
    EXPECT_EQ(run.error ? run.error->text : "<nil>", c.error) << c.call;
    std::lock_guard<std::mutex> lock(script.mu);
    EXPECT_EQ(script.calls, std::vector<std::string>{c.call});
  }
  EXPECT_EQ(systemctlCalls(), "");
}

// Silence isn't treated like a missing manager: the service gives up after its limit, here 300 ms,
// and doesn't turn to systemctl.
TEST_F(UserManagerBusTest, SilentManagerCountsAsNotLoaded) {
  auto bus = startBus();
  FakeManager manager(address, script);
  {
    std::lock_guard<std::mutex> lock(script.mu);
    script.silent = true;
  }
  UserManagerService service(dir.file("home"), milliseconds(300));
  EXPECT_FALSE(service.isLoaded());
  RunResult run = service.restart();
  EXPECT_EQ(run.error ? run.error->text : "<nil>", "no answer from the user's service manager");
  EXPECT_EQ(systemctlCalls(), "");
}

TEST_F(UserManagerBusTest, WithoutManagerOrBusSystemctlAnswers) {
  UserManagerService service(dir.file("home"));
  // No bus at all.
  EXPECT_FALSE(service.isLoaded());
  // The recording systemctl exits with 3 for every verb, so is-active says no and is-failed is
  // asked next; two refusals make the unit not loaded.
  EXPECT_EQ(systemctlCalls(), "--user is-active --quiet com.mirravel.hub.service\n"
                              "--user is-failed --quiet com.mirravel.hub.service\n");
  ::unlink(dir.file("systemctl.calls").c_str());
  // A bus on which no manager runs; nothing is started through activation.
  auto bus = startBus();
  EXPECT_FALSE(service.isLoaded());
  service.load();
  // load adds just the start line: it doesn't ask for the state again.
  EXPECT_EQ(systemctlCalls(), "--user is-active --quiet com.mirravel.hub.service\n"
                              "--user is-failed --quiet com.mirravel.hub.service\n"
                              "--user start com.mirravel.hub.service\n");
}

// One service object lives through both buses, so it must notice the dead connection, fall back,
// and connect anew on a later call instead of staying with systemctl.
TEST_F(UserManagerBusTest, BusThatGoesAwayIsReachedAgain) {
  UserManagerService service(dir.file("home"));
  {
    auto bus = startBus();
    FakeManager manager(address, script);
    EXPECT_TRUE(service.isLoaded());
  }
  // The bus is gone: systemctl answers.
  EXPECT_FALSE(service.isLoaded());
  EXPECT_NE(systemctlCalls(), "");
  ::unlink(dir.file("systemctl.calls").c_str());
  // A new bus at the same address: the face connects again.
  auto bus = startBus();
  FakeManager manager(address, script);
  EXPECT_TRUE(service.isLoaded());
  EXPECT_EQ(systemctlCalls(), "");
}

}  // namespace
}  // namespace mv
