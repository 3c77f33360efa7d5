/*
 * The handlers only set one process-wide atomic flag that Interrupted reads. Each new watch clears
 * it, so an interrupt from an earlier watch is not seen.
 */
#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) { gInterrupted.store(true); }

}  // namespace

InterruptWatch::InterruptWatch() {
    gInterrupted.store(false);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool InterruptWatch::Interrupted() const { return gInterrupted.load(); }
