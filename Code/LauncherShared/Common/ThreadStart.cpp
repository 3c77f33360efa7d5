/*
 * Keeps the process-wide switch that tests use to make thread starts fail, and logs each refused
 * start by name.
 */
#include "Common/ThreadStart.h"

#include <atomic>

#include "Common/Log.h"

namespace {
std::atomic<bool> gRefuse{false};
}

namespace threadstart {
bool Refused() { return gRefuse.load(); }
void LogRefused(const char* what) { LogMessage("Cannot start %s thread", what); }
}  // namespace threadstart

void RefuseThreadStartsForTesting(bool refuse) { gRefuse.store(refuse); }
