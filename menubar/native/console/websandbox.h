// The web engine's sandbox for its page processes (bubblewrap). Where the
// system cannot make the namespaces it needs, WebKit aborts the whole
// program on the first page process, so a probe decides first.
//
// The probe runs /usr/bin/bwrap with a user namespace and --unshare-all
// around xdg-dbus-proxy, 3 s at most; a failure leaves the sandbox off and
// sends "sandbox-off" with the reason, which the person is told once.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace mv::native {

// Empty when the sandbox can run here; else why not, for the log.
using SandboxProbe = std::function<std::string()>;

// Runs bwrap as WebKit does (a user namespace and all others, the bus
// proxy inside it) and waits at most limitMs. The paths are WebKit's own.
std::string probeSandbox(const std::string& bwrap = "/usr/bin/bwrap",
                         const std::string& proxy = "/usr/bin/xdg-dbus-proxy", int limitMs = 3000);

// Replaces the probe; an empty function puts probeSandbox back. Tests only.
void setSandboxProbe(SandboxProbe probe);

// Before the context's first page process: turns the sandbox on when the
// probe passes, with the page guard's folder readable inside it. Returns
// empty when it is on, else why it stays off.
std::string startSandbox(WebKitWebContext* context, const std::string& guardFolder);

}  // namespace mv::native
