#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontend/SessionRegistry.h"

namespace pellan::testing {
namespace {

using std::chrono::milliseconds;

// A period no test waits for: a thread that needs it to end hangs the test until its timeout.
constexpr auto kNeverElapses = std::chrono::hours(24);
constexpr auto kShortPeriod = milliseconds(5);

std::set<std::string> ThreadIds() {
    // The first thread a process starts can bring a sanitizer's own helper thread with it; one
    // short thread beforehand keeps that helper out of the counts below.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    std::set<std::string> ids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        ADD_FAILURE() << "cannot list this process's threads";
        return ids;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ids.insert(entry->d_name);
        }
    }
    ::closedir(tasks);
    return ids;
}

// Threads that appeared since `before` (threads that ended meanwhile do not count).
std::size_t NewThreads(const std::set<std::string>& before) {
    std::size_t count = 0;
    for (const std::string& id : ThreadIds()) {
        count += before.contains(id) ? 0 : 1;
    }
    return count;
}

TEST(SessionExpiry, StartingTwiceRunsOneThreadAndStopEndsIt) {
    SessionRegistry registry(kNeverElapses);
    const auto before = ThreadIds();
    registry.StartExpiry();
    registry.StartExpiry();
    EXPECT_EQ(NewThreads(before), 1u);
    // Returns only because the stop wakes the thread: its period would outlast the test.
    registry.StopExpiry();
    EXPECT_EQ(NewThreads(before), 0u);
    registry.StopExpiry();
}

TEST(SessionExpiry, ARestartedThreadKeepsTheSessions) {
    SessionRegistry registry(kNeverElapses);
    registry.AddSecureData("s", 1);
    registry.StartExpiry();
    registry.StopExpiry();
    const auto before = ThreadIds();
    registry.StartExpiry();
    EXPECT_EQ(NewThreads(before), 1u);
    EXPECT_TRUE(registry.OwnsSecureData("s", 1));
    registry.StopExpiry();
}

TEST(SessionExpiry, TheThreadEndsIdleSessions) {
    SessionRegistry registry(kShortPeriod);
    registry.AddSecureData("idle", 1);
    registry.StartExpiry();
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        std::this_thread::sleep_for(milliseconds(5));
        ended = !registry.OwnsSecureData("idle", 1);
    }
    registry.StopExpiry();
    EXPECT_TRUE(ended);
}

TEST(SessionExpiry, DestroyingARunningRegistryStopsItsThread) {
    const auto before = ThreadIds();
    {
        SessionRegistry registry(kNeverElapses);
        registry.StartExpiry();
    }
    EXPECT_EQ(NewThreads(before), 0u);
}

// Requests record and look up while the clock ticks fast and the thread is stopped and started
// again. Whether a session survives here depends on scheduling, so only the registry's own
// consistency is checked (and, under the thread sanitizer, its locking).
TEST(SessionExpiry, RecordingWhileTheClockTicksAndRestarts) {
    SessionRegistry registry(milliseconds(1));
    registry.StartExpiry();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&registry, w] {
            const std::string session = "session-" + std::to_string(w);
            for (EngineHandle h = 1; h <= 2000; ++h) {
                registry.AddSecureData(session, h);
                registry.AddTransport(session, h);
                registry.OwnsTransport(session, h);
                registry.RemoveTransport(session, h);
                registry.Touch("idle-" + std::to_string(h));
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        registry.StopExpiry();
        registry.StartExpiry();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    registry.StopExpiry();
    // Whatever ended meanwhile, a removed handle is never owned again.
    for (int w = 0; w < 4; ++w) {
        EXPECT_FALSE(registry.OwnsTransport("session-" + std::to_string(w), 2000));
    }
}

}  // namespace
}  // namespace pellan::testing
