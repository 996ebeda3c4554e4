#pragma once

#include "hub.h"
#include "journal.h"
#include "unix_socket.h"

namespace devhub {

// One request on control.sock: journal it, then answer it (or misbehave, under a fault).
// Closes fd.
void serveControlConnection(int fd, Hub& hub, Journal& journal, const StopSignal& stop);

// One scenario command on devhub.sock: a JSON array of texts in, one answer out. Closes fd.
// Triggers stop after answering "stop".
void serveScenarioConnection(int fd, Hub& hub, StopSignal& stop);

}  // namespace devhub
