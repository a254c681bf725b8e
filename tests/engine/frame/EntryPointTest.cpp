/*
 * Tests RunEntryPoint, which runs its body only once the engine is marked initialised and reduces
 * the result to an error status or success. The fixture sets that flag for each test and clears it
 * afterwards. An exception that escapes the body ends the process with code 255 after running the
 * cleanup list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "engine/frame/EntryPoint.h"
#include "service/CleanupList.h"

namespace pellan {
namespace {

class EntryPointTest : public ::testing::Test {
  protected:
    void SetUp() override { Engine().initialised = true; }
    void TearDown() override { Engine().initialised = false; }
};

TEST_F(EntryPointTest, AnswersGeneralFailureBeforeStartUp) {
    Engine().initialised = false;
    bool ran = false;
    EXPECT_EQ(RunEntryPoint([&] {
                  ran = true;
                  return kSuccess;
              }),
              status::GeneralFailure);
    EXPECT_FALSE(ran);
}

TEST_F(EntryPointTest, ReturnsTheBodysErrorOrZero) {
    const std::vector<std::pair<EngineStatus, EngineStatus>> cases = {
        {kSuccess, kSuccess},
        {1, kSuccess},  // a non-error step result
        {0x1000, kSuccess},
        {status::InvalidHandle, status::InvalidHandle},
        {status::GeneralFailure, status::GeneralFailure},
    };
    for (const auto& [fromBody, expected] : cases) {
        EXPECT_EQ(RunEntryPoint([&] { return fromBody; }), expected) << std::hex << fromBody;
    }
}

void MarkCleanup() {
    // write goes straight to the descriptor with no stdio buffer, so the marker reaches stderr
    // even when the process ends abruptly.
    [[maybe_unused]] const auto written = write(STDERR_FILENO, "<cleaned up>", 12);
}

TEST_F(EntryPointTest, ExceptionInTheBodyEndsTheProcessThroughTheCleanupList) {
    // The threadsafe style re-runs the test binary for the child, so the fixture's SetUp also runs
    // there and the engine is initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CleanupList::Instance().Append(&MarkCleanup);
            RunEntryPoint([]() -> EngineStatus { throw std::runtime_error("inside the engine"); });
        },
        ::testing::ExitedWithCode(255), "<cleaned up>");
}

}  // namespace
}  // namespace pellan
