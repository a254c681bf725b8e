#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pellan::testing {

// Polls a condition that nothing signals (a thread's state, what another process did) until it
// holds or the wait is over. The wait is generous: a slow machine must not fail a sound test.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace pellan::testing
