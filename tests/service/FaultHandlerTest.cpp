#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "service/CleanupList.h"
#include "service/FaultHandler.h"

namespace pellan {
namespace {

// Routines leave a mark on stderr, which the death-test parent reads back.
void Mark(char name) {
    char text[] = "<cleanup ?>";
    text[9] = name;
    [[maybe_unused]] const auto written = write(STDERR_FILENO, text, sizeof text - 1);
}
void RoutineA() {
    Mark('a');
}
void RoutineB() {
    Mark('b');
}
void RoutineC() {
    Mark('c');
}
void SlowRoutine() {
    Mark('s');
    // Gives a second terminating thread time to arrive while the list is running.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
void TerminatingRoutine() {
    Mark('t');
    std::terminate();
}

void AppendAll(std::initializer_list<CleanupRoutine> routines) {
    for (CleanupRoutine routine : routines) {
        if (!CleanupList::Instance().Append(routine)) {
            std::_Exit(2);
        }
    }
}

[[noreturn]] void Throw() {
    throw std::runtime_error("nobody catches this");
}
// An exception that finds no handler before a noexcept boundary, as in an engine entry point.
void EscapeOnThisThread() noexcept {
    Throw();
}
void EscapeOnAnotherThread() {
    std::thread worker([] { Throw(); });
    worker.join();
}
void EscapeOnTwoThreadsAtOnce() {
    std::atomic<int> ready{0};
    auto body = [&ready] {
        ++ready;
        while (ready.load() < 2) {
        }
        Throw();
    };
    std::thread first(body);
    std::thread second(body);
    first.join();
    second.join();
}

std::string MarksIn(const std::string& output) {
    static const std::regex mark("<cleanup (.)>");
    std::string marks;
    for (std::sregex_iterator it(output.begin(), output.end(), mark), end; it != end; ++it) {
        marks += (*it)[1].str();
    }
    return marks;
}

MATCHER_P(RanRoutines, expected, "ran the clean-up routines \"" + std::string(expected) + "\"") {
    const std::string marks = MarksIn(arg);
    *result_listener << "ran \"" << marks << "\"";
    return marks == expected;
}

class FaultHandlerDeathTest : public ::testing::Test {
  protected:
    // Each child starts from a fresh process, so the list holds only what it appends.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultHandlerDeathTest, AbnormalEndRunsEveryRoutineOnceInOrder) {
    struct Case {
        const char* name;
        void (*end)();
    };
    const Case cases[] = {
        {"exception on the main thread", [] { EscapeOnThisThread(); }},
        {"exception on another thread", &EscapeOnAnotherThread},
        {"explicit terminate", [] { std::terminate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                AppendAll({&RoutineA, nullptr, &RoutineB, &RoutineC});
                c.end();
            },
            ::testing::ExitedWithCode(255), RanRoutines("abc"));
    }
}

TEST_F(FaultHandlerDeathTest, NormalExitRunsNothing) {
    EXPECT_EXIT(
        {
            AppendAll({&RoutineA, &RoutineB});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), RanRoutines(""));
}

TEST_F(FaultHandlerDeathTest, TwoThreadsTerminatingTogetherRunTheListOnce) {
    EXPECT_EXIT(
        {
            AppendAll({&SlowRoutine, &RoutineA});
            EscapeOnTwoThreadsAtOnce();
        },
        ::testing::ExitedWithCode(255), RanRoutines("sa"));
}

TEST_F(FaultHandlerDeathTest, RoutineThatTerminatesDoesNotStartTheListOver) {
    EXPECT_EXIT(
        {
            AppendAll({&RoutineA, &TerminatingRoutine, &RoutineB});
            EscapeOnThisThread();
        },
        ::testing::ExitedWithCode(255), RanRoutines("at"));
}

TEST(FaultHandlerTest, EngineThreadReportsAreAcceptedForAnyThread) {
    FaultHandler& handler = FaultHandler::Instance();
    EXPECT_TRUE(handler.SetEngineThread(0));
    EXPECT_TRUE(handler.SetEngineThread(gettid()));
}

TEST_F(FaultHandlerDeathTest, HookIsInstalledBeforeMain) {
    // The child is a fresh process in which nothing asked for the handler, so only the static
    // initialiser can have replaced the runtime's default hook.
    EXPECT_EXIT(std::_Exit(std::get_terminate() == &__gnu_cxx::__verbose_terminate_handler ? 1 : 0),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pellan
