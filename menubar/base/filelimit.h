// The process's limit on open files.
#pragma once

namespace mv {

// Raises the soft limit on open files to the hard one and returns the soft
// limit now in force. A desktop session starts programs at 1,024 for the
// sake of select(), which nothing here uses; the listener, the windows and
// the web engine share one table of descriptors.
unsigned long long raiseOpenFileLimit();

}  // namespace mv
