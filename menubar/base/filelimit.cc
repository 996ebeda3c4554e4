/*
 * Lifts the soft descriptor limit to the hard one; a refused raise reports the old limit, an
 * unreadable limit 0.
 */
#include "base/filelimit.h"

#include <sys/resource.h>

namespace mv {

unsigned long long raiseOpenFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur;
}

}  // namespace mv
