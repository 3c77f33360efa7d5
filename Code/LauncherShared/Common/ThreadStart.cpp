#include "Common/ThreadStart.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "Common/Log.h"

namespace {
std::atomic<bool> gRefuse{false};
}

namespace threadstart {
bool Refused() { return gRefuse.load(); }
void LogRefused(const char* what) { LogMessage("Cannot start %s thread", what); }
}  // namespace threadstart

void RefuseThreadStartsForTesting(bool refuse) { gRefuse.store(refuse); }

void RunThisThreadInBackground() {
    // On Linux the nice value belongs to each thread: PRIO_PROCESS with a thread id sets
    // that thread's alone. A failure leaves the thread as it was, which is only slower.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, self, std::min(now + kBackgroundNiceStep, 19));
}
