/*
 * Shared set-up for host-link tests. A gtest fixture gives each test its own socket path under a
 * common settings root, writes the host unit, publishes the endpoint and leaves the service check
 * enabled. WaitUntil is the blocking helper that CallbackRecorder uses. StartHost is meant to run
 * after SetUp, because the test host is built from the socket path that SetUp chose.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostlink/endpoint/CpTypes.h"
#include "platform/HostService.h"
#include "tests/support/Eventually.h"
#include "tests/support/HostSettingsRoot.h"
#include "tools/devhost/DevEnvironment.h"
#include "tools/devhost/TestHost.h"

namespace Quolm::VESKA::Common::testing {

using namespace std::chrono_literals;

inline constexpr auto kGenerous = std::chrono::seconds(10);

inline const std::filesystem::path& LinkTestRoot() {
    return pellan::testing::HostSettingsRoot("pellan-hostlink");
}

// The host's unit names the running account, so the test host's socket is trusted.
inline std::optional<std::string> OwnAccount() {
    // When running as root no account is passed, so the unit names none.
    return getuid() == 0 ? std::nullopt : std::optional(pellan::devhost::CurrentAccountName());
}

// A fresh socket folder per test, the endpoint published, the switch off, the host installed.
class LinkFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counter is shared by every test in the process, so the case folders are numbered
        // case-1, case-2 and so on, without repeating within one run.
        static int counter = 0;
        caseFolder_ = LinkTestRoot() / ("case-" + std::to_string(++counter));
        socketPath_ = caseFolder_ / "run" / "cs.sock";
        pellan::devhost::WriteHostUnit(LinkTestRoot() / "units", OwnAccount());
        // A failed ASSERT inside SetUp stops the test before its body runs.
        ASSERT_TRUE(pellan::devhost::PublishEndpoint(socketPath_));
        ASSERT_TRUE(pellan::devhost::SetServiceCheckDisabled(false));
    }

    void TearDown() override {
        std::error_code ignored;
        // The error code is ignored so that a missing or half-made folder does not fail the test
        // during clean-up.
        std::filesystem::remove_all(caseFolder_, ignored);
    }

    void StartHost() { host_ = std::make_unique<pellan::devhost::TestHost>(socketPath_); }

    static void UninstallHost() {
        // A missing unit file is not an error, because remove then just returns false. Any other
        // failure throws, since no error code is passed.
        std::filesystem::remove(LinkTestRoot() / "units" / pellan::kHostServiceUnitName);
    }

    std::filesystem::path caseFolder_;
    std::filesystem::path socketPath_;
    std::unique_ptr<pellan::devhost::TestHost> host_;
};

// Waits for a condition over state guarded by `lock`, signalled through `changed`.
template <typename Predicate>
bool WaitUntil(std::mutex& lock, std::condition_variable& changed, Predicate predicate,
               std::chrono::milliseconds wait = kGenerous) {
    std::unique_lock guard(lock);
    // With a predicate, wait_for checks the condition first and again after each wakeup, so a
    // condition that is already true returns at once. The result is the predicate's last value,
    // which is false on timeout.
    return changed.wait_for(guard, wait, predicate);
}

using pellan::testing::Eventually;

}  // namespace Quolm::VESKA::Common::testing
