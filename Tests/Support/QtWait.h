// Waiting in window tests: events are let through while the test waits, and every wait
// has a generous limit instead of a fixed sleep, so a slow machine only makes it slower.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace testsupport {

// Lets events arrive until the condition holds; false after the limit.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 20000) {
    QDeadlineTimer limit(limitMs);
    while (!condition()) {
        if (limit.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets pending events through for a moment (after a synthetic input, before a look).
inline void Settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

}  // namespace testsupport
