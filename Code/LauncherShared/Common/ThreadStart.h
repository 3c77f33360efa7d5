// Starting a thread can fail: std::thread and std::jthread throw std::system_error when the
// system refuses another thread (a process or user thread limit, no memory for a stack).
// Every thread the launcher starts goes through these helpers, so that a refused start is
// logged ("Cannot start <what> thread") and the caller skips the feature the thread serves,
// or does the work on its own thread, instead of the exception ending the process.
#pragma once

#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace threadstart {
// True while tests make every start through these helpers fail as the system would.
bool Refused();
void LogRefused(const char* what);
inline void ThrowWhenRefused() {
    if (Refused()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
}  // namespace threadstart

// Lowers the calling thread's scheduling priority (its nice value, by kBackgroundNiceStep,
// at most to the lowest), for work that nothing waits for soon: while the launcher starts,
// the browser engine's processes and the main thread should get the processors first.
// Threads this thread starts afterwards inherit the lower priority.
inline constexpr int kBackgroundNiceStep = 10;
void RunThisThreadInBackground();

// Makes every later start fail (true) or succeed again (false), to test what each feature
// does when it gets no thread.
void RefuseThreadStartsForTesting(bool refuse);

// thread := a new thread running f(args...). False, with thread left as it was, when the
// thread could not be started.
template <typename F, typename... Args>
[[nodiscard]] bool StartThread(std::jthread& thread, const char* what, F&& f, Args&&... args) {
    try {
        threadstart::ThrowWhenRefused();
        thread = std::jthread(std::forward<F>(f), std::forward<Args>(args)...);
        return true;
    } catch (const std::system_error&) {
        threadstart::LogRefused(what);
        return false;
    }
}

// Appends a new thread running f(args...) to threads; false when it could not be started.
template <typename F, typename... Args>
[[nodiscard]] bool AddThread(std::vector<std::jthread>& threads, const char* what, F&& f, Args&&... args) {
    try {
        threadstart::ThrowWhenRefused();
        threads.emplace_back(std::forward<F>(f), std::forward<Args>(args)...);
        return true;
    } catch (const std::system_error&) {
        threadstart::LogRefused(what);
        return false;
    }
}

// future := std::async(std::launch::async, f); false when no thread could be started.
template <typename T, typename F>
[[nodiscard]] bool StartAsync(std::future<T>& future, const char* what, F&& f) {
    try {
        threadstart::ThrowWhenRefused();
        future = std::async(std::launch::async, std::forward<F>(f));
        return true;
    } catch (const std::system_error&) {
        threadstart::LogRefused(what);
        return false;
    }
}
