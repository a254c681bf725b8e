/*
 * Re-runs the current test in a child process. The parent forks, and the child sends stdout and
 * stderr into a pipe, sets the marker, the phase and the caller's variables, and execs the same
 * test binary filtered to this one test. The parent reads the pipe to end-of-file, then reaps the
 * child and records whether it exited normally and with what code. InChild and ChildPhase read
 * those variables back in the child.
 */
#include "tests/engine/harness/ChildProcess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pellan::testing {
namespace {

constexpr const char* kChildMarker = "PELLAN_TEST_CHILD";
constexpr const char* kPhaseVariable = "PELLAN_TEST_PHASE";

std::string CurrentTestFilter() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter names exactly one test, as Suite.Name, so the child runs only the test that asked
    // for it.
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

}  // namespace

bool InChild() {
    return ::getenv(kChildMarker) != nullptr;
}

std::string ChildPhase() {
    const char* phase = ::getenv(kPhaseVariable);
    return phase != nullptr ? phase : "";
}

ChildResult RunThisTestInChild(const EnvironmentList& environment, const std::string& phase) {
    ChildResult result;
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    // The filter is built in the parent, where gtest knows the current test; the child only passes
    // it on to exec.
    const std::string filter = CurrentTestFilter();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    // Both output streams are duplicated onto the write end and the original pipe descriptors are
    // closed, so the child holds the pipe only through stdout and stderr.
    if (pid == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        ::dup2(pipe[1], STDERR_FILENO);
        ::close(pipe[0]);
        ::close(pipe[1]);
        ::setenv(kChildMarker, "1", 1);
        ::setenv(kPhaseVariable, phase.c_str(), 1);
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // /proc/self/exe re-runs this same binary without knowing its path. Exit code 127 comes
        // only from a failed execv.
        char self[] = "/proc/self/exe";
        char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
        ::execv(self, argv);
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(pipe[0], chunk.data(), chunk.size());
        if (got > 0) {
            result.output.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe[0]);
    int status = 0;
    // The child is reaped only after its output is drained, and waitpid is retried on EINTR.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    // A child ended by a signal reports exitCode -1.
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace pellan::testing
