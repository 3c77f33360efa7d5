// RunThisThreadInBackground (ThreadStart.h) on Linux.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Common/ThreadStart.h"

void RunThisThreadInBackground() {
    // On Linux the nice value belongs to each thread: PRIO_PROCESS with a thread id sets
    // that thread's alone. A failure leaves the thread as it was, which is only slower.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, self, std::min(now + kBackgroundNiceStep, 19));
}
