#include "base/spawner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/format.h"

namespace mv {

namespace {

// The descriptor fd as target, without its close-on-exec flag.
bool placeAt(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The child's side, between vfork and exec: it shares our memory and runs
// on our stack, so it makes system calls only, writes nothing but failure,
// and never returns.
[[noreturn]] void becomeChild(const ChildPlan& plan, pid_t parent, volatile int* failure) {
#if defined(__linux__)
  if (plan.lifetime == Lifetime::Companion) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      *failure = errno;
      ::_exit(127);
    }
    // Should we have ended before the line above, nobody sends the signal.
    if (::getppid() != parent) {
      *failure = ESRCH;
      ::_exit(127);
    }
  }
#else
  (void)parent;
#endif
  errno = 0;
  // Above the standard three, so that placing one never closes another.
  int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int null = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 3);
  int out = plan.outFd >= 0 ? plan.outFd : null;
  int err = plan.outFd >= 0 && !plan.dropErrors ? plan.outFd : null;
  if (null < 0 || !placeAt(out, 1) || !placeAt(err, 2) || !placeAt(null, 0)) {
    *failure = errno != 0 ? errno : EBADF;
    ::_exit(127);
  }
  // Handlers and ignored signals of ours are not the tool's.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  *failure = errno;
  ::_exit(127);
}

pid_t launch(const ChildPlan& plan, volatile int* failure) {
  pid_t parent = ::getpid();
  pid_t pid = ::vfork();
  if (pid == 0) becomeChild(plan, parent, failure);
  return pid;
}

Result<pid_t> startHere(const ChildPlan& plan) {
  volatile int failure = 0;
  pid_t pid = launch(plan, &failure);
  if (pid < 0) return Error{format("start %s: %s", {plan.path, std::strerror(errno)})};
  if (failure != 0) {
    int code = failure;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error{format("start %s: %s", {plan.path, std::strerror(code)})};
  }
  return pid;
}

// The one thread that starts children. It is never joined and never ends
// before the process; every signal is blocked on it, so no handler of ours
// can run in a child while it still shares our memory.
class Spawner {
 public:
  static Spawner& shared() {
    static Spawner* spawner = new Spawner;  // never destroyed: threads may start tools up to _exit
    return *spawner;
  }

  Result<pid_t> start(const ChildPlan& plan) {
    Job job{.plan = &plan, .result = std::nullopt};
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back(&job);
    ready_.notify_all();
    done_.wait(lock, [&] { return job.result.has_value(); });
    return std::move(*job.result);
  }

 private:
  struct Job {
    const ChildPlan* plan;
    std::optional<Result<pid_t>> result;
  };

  Spawner() {
    sigset_t all, before;
    sigfillset(&all);
    // The thread takes the mask it is made with.
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([this] { serve(); }).detach();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ready_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      job->result = startHere(*job->plan);
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_, done_;
  std::deque<Job*> jobs_;  // guarded by mu_; each job lives on its asker's stack until answered
};

}  // namespace

Result<pid_t> startChild(const ChildPlan& plan) { return Spawner::shared().start(plan); }

}  // namespace mv
