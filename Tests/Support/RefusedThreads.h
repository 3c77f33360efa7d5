// While one exists, every thread the launcher starts through Common/ThreadStart.h is
// refused as the system refuses one at its thread limit.
#pragma once

#include "Common/ThreadStart.h"

namespace testsupport {

class RefusedThreads {
public:
    RefusedThreads() { RefuseThreadStartsForTesting(true); }
    ~RefusedThreads() { RefuseThreadStartsForTesting(false); }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
};

}  // namespace testsupport
