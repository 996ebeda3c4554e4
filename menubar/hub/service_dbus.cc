#include "hub/service_dbus.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace mv {

namespace {

constexpr char kManagerName[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerIface[] = "org.freedesktop.systemd1.Manager";

// libsystemd is opened on first use rather than linked: every launch that
// never asks the manager (a second launch, a login run that ends at once)
// starts without it, and a machine without it still has systemctl.
struct SdBus {
  decltype(&sd_bus_open_user) openUser;
  decltype(&sd_bus_flush_close_unref) close;
  decltype(&sd_bus_is_open) isOpen;
  decltype(&sd_bus_message_new_method_call) newCall;
  decltype(&sd_bus_message_append) append;
  decltype(&sd_bus_message_set_auto_start) setAutoStart;
  decltype(&sd_bus_call) call;
  decltype(&sd_bus_message_read) read;
  decltype(&sd_bus_message_unref) unref;
  decltype(&sd_bus_error_free) errorFree;
  decltype(&sd_bus_match_signal) matchSignal;
  decltype(&sd_bus_slot_unref) slotUnref;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_wait) wait;
};

const SdBus* loadSdBus() {
  void* lib = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static SdBus sd;
  bool ok = true;
  auto get = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    ok = ok && fn;
  };
  get(sd.openUser, "sd_bus_open_user");
  get(sd.close, "sd_bus_flush_close_unref");
  get(sd.isOpen, "sd_bus_is_open");
  get(sd.newCall, "sd_bus_message_new_method_call");
  get(sd.append, "sd_bus_message_append");
  get(sd.setAutoStart, "sd_bus_message_set_auto_start");
  get(sd.call, "sd_bus_call");
  get(sd.read, "sd_bus_message_read");
  get(sd.unref, "sd_bus_message_unref");
  get(sd.errorFree, "sd_bus_error_free");
  get(sd.matchSignal, "sd_bus_match_signal");
  get(sd.slotUnref, "sd_bus_slot_unref");
  get(sd.process, "sd_bus_process");
  get(sd.wait, "sd_bus_wait");
  return ok ? &sd : nullptr;
}

const SdBus* sdBus() {
  static const SdBus* sd = loadSdBus();
  return sd;
}

sd_bus* openUserBus() {
  const SdBus* sd = sdBus();
  sd_bus* bus = nullptr;
  if (!sd || sd->openUser(&bus) < 0) return nullptr;
  return bus;
}

void closeBus(sd_bus*& bus) {
  if (bus) sdBus()->close(bus);
  bus = nullptr;
}

// What became of one method call.
enum class Outcome {
  Answered,
  NoManager,  // nobody owns the manager's name on this bus
  Gone,       // the connection broke
  NoReply,    // no answer within the limit
  Refused,    // the manager answered with an error
};

// One method call on the manager's name, never starting it through bus
// activation: a user manager is the session's to start.
class Call {
 public:
  template <class... Args>
  Call(sd_bus* bus, std::chrono::milliseconds limit, const char* path, const char* iface, const char* member,
       const char* signature, Args... args)
      : sd_(*sdBus()) {
    sd_bus_message* m = nullptr;
    int r = sd_.newCall(bus, &m, kManagerName, path, iface, member);
    if (r >= 0) r = sd_.append(m, signature, args...);
    if (r >= 0) r = sd_.setAutoStart(m, 0);
    if (r >= 0) r = sd_.call(bus, m, static_cast<uint64_t>(limit.count()) * 1000, &error_, &reply_);
    sd_.unref(m);
    outcome_ = r < 0 && sd_.isOpen(bus) <= 0 ? Outcome::Gone : classify(r);
  }
  ~Call() {
    sd_.unref(reply_);
    sd_.errorFree(&error_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Outcome outcome() const { return outcome_; }
  sd_bus_message* reply() const { return reply_; }
  bool refusedWith(const char* name) const { return error_.name && std::strcmp(error_.name, name) == 0; }
  std::string errorText() const {
    if (error_.message && *error_.message) return error_.message;
    return error_.name ? error_.name : "";
  }

 private:
  Outcome classify(int r) const {
    if (r >= 0) return Outcome::Answered;
    if (r == -ETIMEDOUT) return Outcome::NoReply;
    if (refusedWith(SD_BUS_ERROR_SERVICE_UNKNOWN) || refusedWith(SD_BUS_ERROR_NAME_HAS_NO_OWNER))
      return Outcome::NoManager;
    return Outcome::Refused;
  }

  const SdBus& sd_;
  sd_bus_message* reply_ = nullptr;
  sd_bus_error error_{};  // SD_BUS_ERROR_NULL, without its C99 compound literal
  Outcome outcome_ = Outcome::Gone;
};

// The states in which the hub counts as loaded: running or on its way
// there or down, and failed, which a restart still has to repair.
bool loadedState(const std::string& state) {
  return state == "active" || state == "activating" || state == "deactivating" || state == "reloading" ||
         state == "failed";
}

// Waits on a connection of its own for the manager to report a job ended.
struct JobWait {
  const SdBus* sd = nullptr;
  std::string job;
  bool ended = false;
  bool managerGone = false;
  std::string result;

  static int onJobRemoved(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* w = static_cast<JobWait*>(self);
    uint32_t id = 0;
    const char *path = nullptr, *unit = nullptr, *result = nullptr;
    if (w->sd->read(m, "uoss", &id, &path, &unit, &result) < 0) return 0;
    if (w->job == path) {
      w->ended = true;
      w->result = result;
    }
    return 0;
  }
  static int onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* w = static_cast<JobWait*>(self);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (w->sd->read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (std::strcmp(name, kManagerName) == 0 && *newOwner == '\0') w->managerGone = true;
    return 0;
  }
};

}  // namespace

UserManagerService::UserManagerService(std::string homeDir, std::chrono::milliseconds callLimit)
    : fallback_(std::move(homeDir)), callLimit_(callLimit) {}

UserManagerService::~UserManagerService() { closeBus(bus_); }

UserManagerService::Asked UserManagerService::askLoaded(sd_bus* bus) {
  std::string unit = SystemdUserService::unitName();
  Call getUnit(bus, callLimit_, kManagerPath, kManagerIface, "GetUnit", "s", unit.c_str());
  switch (getUnit.outcome()) {
    case Outcome::Answered: break;
    case Outcome::NoManager: return Asked::NoManager;
    case Outcome::Gone: return Asked::Gone;
    case Outcome::NoReply:
    case Outcome::Refused: return Asked::No;  // no such unit, or an answer we cannot use
  }
  const char* path = nullptr;
  if (sdBus()->read(getUnit.reply(), "o", &path) < 0) return Asked::No;
  Call get(bus, callLimit_, path, "org.freedesktop.DBus.Properties", "Get", "ss", "org.freedesktop.systemd1.Unit",
           "ActiveState");
  if (get.outcome() == Outcome::Gone) return Asked::Gone;
  const char* state = nullptr;
  if (get.outcome() != Outcome::Answered || sdBus()->read(get.reply(), "v", "s", &state) < 0) return Asked::No;
  return loadedState(state) ? Asked::Yes : Asked::No;
}

UserManagerService::Asked UserManagerService::askLoaded(PlainUserBus& bus) {
  auto asked = [](const BusReply& r) {
    switch (r.kind) {
      case BusReply::Answered: return Asked::Yes;
      case BusReply::Gone: return Asked::Gone;
      case BusReply::NoReply: return Asked::No;
      case BusReply::Error:
        return r.errorName == SD_BUS_ERROR_SERVICE_UNKNOWN || r.errorName == SD_BUS_ERROR_NAME_HAS_NO_OWNER
                   ? Asked::NoManager
                   : Asked::No;
    }
    return Asked::No;
  };
  BusReply unit = bus.call(kManagerName, kManagerPath, kManagerIface, "GetUnit", {SystemdUserService::unitName()},
                           false, callLimit_);
  if (Asked a = asked(unit); a != Asked::Yes) return a;
  BusReply state = bus.call(kManagerName, unit.value, "org.freedesktop.DBus.Properties", "Get",
                            {"org.freedesktop.systemd1.Unit", "ActiveState"}, true, callLimit_);
  if (state.kind == BusReply::Gone) return Asked::Gone;
  if (state.kind != BusReply::Answered) return Asked::No;
  return loadedState(state.value) ? Asked::Yes : Asked::No;
}

template <class Bus>
bool UserManagerService::loadedOver(Bus& bus, const std::function<bool()>& open, const std::function<void()>& close) {
  // A connection that broke is opened again once; a bus that cannot be
  // reached hands the question to systemctl.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!open()) break;
    switch (askLoaded(bus)) {
      case Asked::Yes: return true;
      case Asked::No: return false;
      case Asked::NoManager: return fallback_.isLoaded();
      case Asked::Gone: close(); break;
    }
  }
  return fallback_.isLoaded();
}

bool UserManagerService::isLoaded() {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto path = plainUserBusPath(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"))) {
    return loadedOver(
        plain_, [&] { return plain_.connected() || plain_.connect(*path, callLimit_); }, [&] { plain_.close(); });
  }
  return loadedOver(
      bus_, [&] { return bus_ || (bus_ = openUserBus()); }, [&] { closeBus(bus_); });
}

RunResult UserManagerService::load() { return runJob(false); }

RunResult UserManagerService::restart() { return runJob(true); }

// A job is asked for and waited on over a connection of its own, so a
// restart that takes its time never holds up the status refresh.
RunResult UserManagerService::runJob(bool restartIt) {
  auto fallback = [&] { return restartIt ? fallback_.restart() : fallback_.load(); };
  const char* method = restartIt ? "RestartUnit" : "StartUnit";
  sd_bus* bus = openUserBus();
  if (!bus) return fallback();
  const SdBus& sd = *sdBus();
  JobWait wait;
  wait.sd = &sd;
  sd_bus_slot* jobSlot = nullptr;
  sd_bus_slot* ownerSlot = nullptr;
  RunResult run;
  bool useFallback = false;
  int r = sd.matchSignal(bus, &jobSlot, kManagerName, kManagerPath, kManagerIface, "JobRemoved",
                         &JobWait::onJobRemoved, &wait);
  if (r >= 0)
    r = sd.matchSignal(bus, &ownerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameOwnerChanged", &JobWait::onOwnerChanged, &wait);
  if (r < 0) {
    useFallback = true;
  } else {
    std::string unit = SystemdUserService::unitName();
    Call call(bus, callLimit_, kManagerPath, kManagerIface, method, "ss", unit.c_str(), "replace");
    const char* job = nullptr;
    switch (call.outcome()) {
      case Outcome::NoManager:
      case Outcome::Gone: useFallback = true; break;
      case Outcome::NoReply: run.error = Error{"no answer from the user's service manager"}; break;
      case Outcome::Refused: run.error = Error{call.errorText()}; break;
      case Outcome::Answered:
        if (sd.read(call.reply(), "o", &job) < 0) {
          run.error = Error{"an answer without a job from the user's service manager"};
          break;
        }
        wait.job = job;
        // The job may have ended before its reply was read: its signal
        // then waits in the queue.
        while (!wait.ended && !wait.managerGone) {
          r = sd.process(bus, nullptr);
          if (r > 0) continue;
          if (r == 0) r = sd.wait(bus, UINT64_MAX);
          if (r < 0) break;
        }
        if (wait.ended && wait.result != "done") run.error = Error{"the job ended: " + wait.result};
        if (!wait.ended) run.error = Error{"the user's service manager went away during the job"};
        break;
    }
  }
  sd.slotUnref(jobSlot);
  sd.slotUnref(ownerSlot);
  closeBus(bus);
  if (useFallback) return fallback();
  return run;
}

}  // namespace mv
