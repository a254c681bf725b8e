/*
 * Checks that several SettingsStore objects on one file, written from four threads at once, lose
 * none of each other's values. Each thread writes 25 distinct names under key K. Afterwards a
 * fresh store must read back all 100 names with the numbers written.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/SettingsStore.h"
#include "tests/platform/TempFolder.h"

namespace pellan {
namespace {

TEST(SettingsStoreConcurrencyTest, WritersInOneProcessKeepEachOthersValues) {
    testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "registry.json";
    constexpr int kThreads = 4;
    constexpr int kValues = 25;
    std::vector<std::thread> writers;
    // One counter per thread, so no two threads ever write the same element.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            // Each thread has its own store object, as separate components would.
            SettingsStore store(file);
            for (int i = 0; i < kValues; ++i) {
                if (!store.WriteNumber("K", std::to_string(t) + "-" + std::to_string(i), i)) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // A newly made store sees only what the writers left in the file.
    const SettingsStore store(file);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0);
        for (int i = 0; i < kValues; ++i) {
            EXPECT_EQ(store.ReadNumber("K", std::to_string(t) + "-" + std::to_string(i)),
                      unsigned(i));
        }
    }
}

}  // namespace
}  // namespace pellan
