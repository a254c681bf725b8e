/*
 * Tests EngineLock with two scoped helpers. EngineLockGuard takes the lock and reports it through
 * held(). EngineLockRelease gives the lock up for its own scope and takes it back when that scope
 * ends. The tests cover re-entry by the holding thread, exclusion between threads while guards are
 * nested, and handing the lock to another thread in the middle of a hold.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/frame/EngineLock.h"

namespace pellan {
namespace {

TEST(EngineLockTest, HolderMayTakeItAgain) {
    EngineLock lock;
    EngineLockGuard outer(lock);
    ASSERT_TRUE(outer.held());
    EngineLockGuard inner(lock);
    EXPECT_TRUE(inner.held());
}

TEST(EngineLockTest, NestedGuardsKeepOtherThreadsOut) {
    EngineLock lock;
    int counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EngineLockGuard outer(lock);
                { EngineLockGuard inner(lock); }
                // Leaving the inner guard must not have let anyone else in.
                const int seen = counter;
                // The yield widens the gap between reading and writing the counter. Without
                // exclusion, increments are lost and the total falls short of 4 × 2000 = 8000.
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(EngineLockTest, ReleaseLetsAnotherThreadInAndTakesTheLockBack) {
    EngineLock lock;
    EngineLockGuard guard(lock);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EngineLockGuard theirs(lock);
        entered = true;
    });
    {
        // The other thread stays blocked in its guard until this scope drops the lock. Leaving the
        // scope takes the lock back for the outer guard.
        EngineLockRelease release(lock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The wait is bounded, so the loop stops after at most 30 seconds even if the other thread
        // never gets in.
        while (!entered && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    other.join();
    EXPECT_TRUE(entered.load());
    // Held again: taking it once more from here still works and is released in order.
    EngineLockGuard again(lock);
    EXPECT_TRUE(again.held());
}

}  // namespace
}  // namespace pellan
