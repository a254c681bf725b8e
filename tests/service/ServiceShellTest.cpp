/*
 * Tests the service shell: command-line parsing and usage text, the ServiceBase state machine
 * driven by a fake service manager and an in-memory event log, PellanService's start and stop
 * against a host unit in a shared settings root, and the systemd manager's notifications.
 * ScriptedService records each handler call and throws a ServiceErrorCode or another exception as
 * its fields say. One table can thus check, for each control sequence, the state reports sent to
 * the manager, the copies the service keeps and the error entries logged. Run returns 0 in every
 * case shown, so outcomes are read from reports and log entries.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/HostService.h"
#include "platform/SystemdServiceManager.h"
#include "platform/UniqueFd.h"
#include "service/CommandLine.h"
#include "service/PellanService.h"
#include "service/ServiceBase.h"
#include "tests/service/support/ServiceDoubles.h"
#include "tests/support/HostSettingsRoot.h"
#include "tools/devhost/DevEnvironment.h"

namespace pellan::testing {
namespace {

namespace state = service_state;
namespace control = service_control;
using Entry = MemoryEventLog::Entry;

// The unit folder is made once, with the root: the shell installs into it.
const std::filesystem::path& ShellTestRoot() {
    // The static is set once, on first use, so the units folder is created once even though many
    // tests call this.
    static const std::filesystem::path& root = []() -> const std::filesystem::path& {
        const std::filesystem::path& folder = HostSettingsRoot("pellan-shell");
        std::filesystem::create_directories(folder / "units");
        return folder;
    }();
    return root;
}

TEST(CommandLine, OnlyTheFirstArgumentAfterADashOrSlashCounts) {
    // Only argv[1] counts. An exact, case-sensitive "install" or "remove" after '-' or '/' selects
    // that action, and any other word after those prefixes, even "-" alone, does nothing. A first
    // argument without a prefix, or none at all, runs the service, so {"x", "-install"} runs it.
    struct Case {
        std::vector<const char*> arguments;
        CommandAction action;
    };
    const Case cases[] = {
        {{"-install"}, CommandAction::Install},   {{"/install"}, CommandAction::Install},
        {{"-remove"}, CommandAction::Remove},     {{"/remove", "-install"}, CommandAction::Remove},
        {{"-Install"}, CommandAction::Nothing},   {{"-installx"}, CommandAction::Nothing},
        {{"-start"}, CommandAction::Nothing},     {{"-"}, CommandAction::Nothing},
        {{}, CommandAction::RunService},          {{""}, CommandAction::RunService},
        {{"install"}, CommandAction::RunService}, {{"x", "-install"}, CommandAction::RunService},
    };
    for (const Case& c : cases) {
        // argv[0] is the program name and the null terminator is not counted in argc.
        std::vector<const char*> argv = {"pellan-service"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        argv.push_back(nullptr);
        EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data()), c.action)
            << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }
}

TEST(CommandLine, UsageHasItsThreeLines) {
    char* text = nullptr;
    std::size_t size = 0;
    // Writing to a memory stream lets the exact usage text be compared.
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    PrintUsage(out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size),
              "Parameters:\n"
              " -install      to install the service.\n"
              " -remove       to remove the service.\n");
    free(text);
}

// A service whose handlers fail as the test says.
class ScriptedService final : public ServiceBase {
  public:
    // FailWithCode throws ServiceErrorCode(0x2A), whose code shows up in log entries and in the
    // stopped report; FailOtherwise throws a logic_error, which gets a fixed message.
    enum class Outcome { Succeed, FailWithCode, FailOtherwise };

    ScriptedService(ServiceManager& manager, EventLog& log)
        : ServiceBase("ScriptedService", manager, log) {}

    Outcome start = Outcome::Succeed, stop = Outcome::Succeed, pause = Outcome::Succeed,
            resume = Outcome::Succeed, shutdown = Outcome::Succeed;
    std::vector<std::string> calls;

  protected:
    void OnStart(int argc, char** argv) override {
        // The table expects "start 1 ScriptedService", so Run passes the service name as the only
        // argument.
        calls.push_back("start " + std::to_string(argc) + " " + argv[0]);
        Apply(start);
    }
    void OnStop() override { Apply(stop, "stop"); }
    void OnPause() override { Apply(pause, "pause"); }
    void OnContinue() override { Apply(resume, "continue"); }
    void OnShutdown() override { Apply(shutdown, "shutdown"); }

  private:
    void Apply(Outcome outcome, const char* call = nullptr) {
        // OnStart records its own call with its arguments, so it passes no name.
        if (call != nullptr) {
            calls.push_back(call);
        }
        if (outcome == Outcome::FailWithCode) {
            throw ServiceErrorCode(0x2A);
        }
        if (outcome == Outcome::FailOtherwise) {
            throw std::logic_error("failed");
        }
    }
};

using Outcome = ScriptedService::Outcome;

TEST(ServiceBase, BeginsStartPendingAcceptingStopAndShutdown) {
    FakeServiceManager manager;
    MemoryEventLog log;
    const ScriptedService service(manager, log);
    // Checks the status a new service holds before Run sends anything.
    const ServiceStatus status = service.status();
    EXPECT_EQ(status.serviceType, 0x10u);
    EXPECT_EQ(status.currentState, state::StartPending);
    EXPECT_EQ(status.controlsAccepted, 5u);
    // Summing the exit codes, check point and wait hint checks in one step that all four start at
    // 0.
    EXPECT_EQ(
        status.win32ExitCode + status.serviceSpecificExitCode + status.checkPoint + status.waitHint,
        0u);
}

TEST(ServiceBase, SequencesReportTheirStatesCheckPointsAndFailures) {
    const Entry error = {EventType::Error, "ScriptedService", ""};
    const auto failed = [&](const char* message) {
        Entry entry = error;
        entry.message = message;
        return entry;
    };
    struct Case {
        const char* name;
        std::function<void(ScriptedService&)> script;
        std::vector<std::uint32_t> controls;
        std::vector<StateReport> states;
        std::vector<Entry> entries;
    };
    // Each report other than Running and Stopped takes the next check point, counting on from the
    // last one, while Running and Stopped report 0. Pause then continue gives PausePending 2,
    // Paused 3, ContinuePending 4. A failed handler logs its error and reports the state it left,
    // and where a third value is given it follows the thrown code. Shutdown skips StopPending, and
    // a failed shutdown reports nothing more.
    const Case cases[] = {
        {"start and stop",
         {},
         {control::Stop},
         {{state::StartPending, 1},
          {state::Running, 0},
          {state::StopPending, 2},
          {state::Stopped, 0}},
         {}},
        {"start fails with a code",
         [](auto& s) { s.start = Outcome::FailWithCode; },
         {},
         {{state::StartPending, 1}, {state::Stopped, 0, 0x2A}},
         {failed("Service Start failed w/err 0x0000002a")}},
        {"start fails otherwise",
         [](auto& s) { s.start = Outcome::FailOtherwise; },
         {},
         {{state::StartPending, 1}, {state::Stopped, 0, 0}},
         {failed("Service failed to start.")}},
        {"stop fails with a code, then stops",
         [](auto& s) { s.stop = Outcome::FailWithCode; },
         {control::Stop},
         {{state::StartPending, 1},
          {state::Running, 0},
          {state::StopPending, 2},
          {state::Running, 0}},
         {failed("Service Stop failed w/err 0x0000002a")}},
        {"stop fails otherwise",
         [](auto& s) { s.stop = Outcome::FailOtherwise; },
         {control::Stop},
         {{state::StartPending, 1},
          {state::Running, 0},
          {state::StopPending, 2},
          {state::Running, 0}},
         {failed("Service failed to stop.")}},
        {"shutdown goes straight to stopped",
         {},
         {control::Shutdown},
         {{state::StartPending, 1}, {state::Running, 0}, {state::Stopped, 0}},
         {}},
        {"shutdown fails with a code",
         [](auto& s) { s.shutdown = Outcome::FailWithCode; },
         {control::Shutdown},
         {{state::StartPending, 1}, {state::Running, 0}},
         {failed("Service Shutdown failed w/err 0x0000002a")}},
        {"shutdown fails otherwise",
         [](auto& s) { s.shutdown = Outcome::FailOtherwise; },
         {control::Shutdown},
         {{state::StartPending, 1}, {state::Running, 0}},
         {failed("Service failed to shut down.")}},
        {"pause and continue",
         {},
         {control::Pause, control::Continue},
         {{state::StartPending, 1},
          {state::Running, 0},
          {state::PausePending, 2},
          {state::Paused, 3},
          {state::ContinuePending, 4},
          {state::Running, 0}},
         {}},
        {"pause and continue fail",
         [](auto& s) {
             s.pause = Outcome::FailWithCode;
             s.resume = Outcome::FailOtherwise;
         },
         {control::Pause, control::Continue},
         {{state::StartPending, 1},
          {state::Running, 0},
          {state::PausePending, 2},
          {state::Running, 0},
          {state::ContinuePending, 3},
          {state::Paused, 4}},
         {failed("Service Pause failed w/err 0x0000002a"), failed("Service failed to resume.")}},
        {"interrogate and unknown controls are ignored",
         {},
         {control::Interrogate, 200},
         {{state::StartPending, 1}, {state::Running, 0}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager manager;
        manager.controls = c.controls;
        MemoryEventLog log;
        ScriptedService service(manager, log);
        if (c.script) {
            c.script(service);
        }
        EXPECT_EQ(ServiceBase::Run(service), 0);
        EXPECT_EQ(StatesOf(manager.statuses()), c.states);
        // The service keeps the same reports it sent to the manager, in the same order.
        EXPECT_EQ(StatesOf(service.reports()), c.states) << "kept in the service as sent";
        EXPECT_EQ(log.entries(), c.entries);
        ASSERT_FALSE(service.calls.empty());
        // Every case begins with the start call, whatever its controls are.
        EXPECT_EQ(service.calls[0], "start 1 ScriptedService");
    }
}

TEST(ServiceBase, ShutdownNeverRunsTheStopHandler) {
    FakeServiceManager manager;
    manager.controls = {control::Shutdown};
    MemoryEventLog log;
    ScriptedService service(manager, log);
    ServiceBase::Run(service);
    // Shutdown calls only the shutdown handler, never the stop handler.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"start 1 ScriptedService", "shutdown"}));
}

TEST(ServiceBase, WithoutAControlHandlerNothingStarts) {
    FakeServiceManager manager;
    // When the manager refuses the control handler, Run still returns 0 but never starts or
    // reports anything.
    manager.refuseHandler = true;
    MemoryEventLog log;
    ScriptedService service(manager, log);
    EXPECT_EQ(ServiceBase::Run(service), 0);
    EXPECT_TRUE(service.calls.empty());
    EXPECT_TRUE(manager.statuses().empty());
}

TEST(ServiceBase, ErrorEntriesAreCutToTheirBuffer) {
    FakeServiceManager manager;
    MemoryEventLog log;
    ScriptedService service(manager, log);
    // A 300-character name comes back as 259 characters, and the " failed w/err" suffix is lost
    // along the way.
    service.WriteErrorLogEntry(std::string(300, 'x'), 1);
    service.WriteErrorLogEntry("Service Stop", 0xFFFFFFFF);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, std::string(259, 'x'));
    // The code is written as eight lowercase hexadecimal digits, so 0xFFFFFFFF prints as
    // "0xffffffff".
    EXPECT_EQ(entries[1].message, "Service Stop failed w/err 0xffffffff");
}

// The Pellan service over a real host link and front end; the engine is stood in for.
class PellanServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        units_ = ShellTestRoot() / "units";
        // The units folder is shared by all tests, so each test starts without the host unit.
        std::filesystem::remove(units_ / kHostServiceUnitName);
    }

    void InstallHost() {
        devhost::WriteHostUnit(units_, std::nullopt);
        // Nobody listens there: the link keeps trying, which does not hold up the start.
        ASSERT_TRUE(devhost::PublishEndpoint(ShellTestRoot() / "run" / "none.sock"));
    }

    // The starter counts its calls and reports the result the test chose, so tests can check how
    // often the engine started.
    PellanService::EngineStarter Engine(bool works) {
        return [this, works] {
            ++engineStarts_;
            return works;
        };
    }

    std::filesystem::path units_;
    int engineStarts_ = 0;
};

TEST_F(PellanServiceTest, StartFailsWithoutTheHostOrTheEngine) {
    struct Case {
        const char* name;
        bool hostInstalled;
        bool engineWorks;
    };
    for (const Case& c :
         {Case{"host not installed", false, true}, Case{"engine fails", true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.hostInstalled) {
            InstallHost();
        }
        FakeServiceManager manager;
        manager.controls = {control::Stop};
        MemoryEventLog log;
        PellanService service(manager, log, Engine(c.engineWorks));
        EXPECT_EQ(ServiceBase::Run(service), 0);
        EXPECT_EQ(StatesOf(manager.statuses()),
                  (std::vector<StateReport>{{state::StartPending, 1}, {state::Stopped, 0, 0}}));
        EXPECT_EQ(
            log.entries(),
            (std::vector<Entry>{{EventType::Information, kServiceName, "Tarnex in OnStart"},
                                {EventType::Error, kServiceName, "Service failed to start."}}));
        EXPECT_FALSE(service.started());
        // Removing the unit keeps the engine case's host from leaking into any later case or test.
        std::filesystem::remove(units_ / kHostServiceUnitName);
    }
}

TEST_F(PellanServiceTest, StartsWhileTheHostIsUnreachableAndStops) {
    InstallHost();
    FakeServiceManager manager;
    manager.controls = {control::Stop};
    MemoryEventLog log;
    PellanService service(manager, log, Engine(true));
    EXPECT_EQ(ServiceBase::Run(service), 0);
    EXPECT_TRUE(service.started());
    // The unreachable host does not block the start, and the engine starts exactly once.
    EXPECT_EQ(engineStarts_, 1);
    EXPECT_EQ(StatesOf(manager.statuses()), (std::vector<StateReport>{{state::StartPending, 1},
                                                                      {state::Running, 0},
                                                                      {state::StopPending, 2},
                                                                      {state::Stopped, 0}}));
    EXPECT_EQ(log.entries(),
              (std::vector<Entry>{{EventType::Information, kServiceName, "Tarnex in OnStart"},
                                  {EventType::Information, kServiceName, "Tarnex in OnStop"}}));
}

TEST_F(PellanServiceTest, SystemShutdownLeavesTheLinkToTheProcessEnd) {
    InstallHost();
    FakeServiceManager manager;
    manager.controls = {control::Shutdown};
    MemoryEventLog log;
    PellanService service(manager, log, Engine(true));
    ServiceBase::Run(service);
    EXPECT_EQ(StatesOf(manager.statuses()),
              (std::vector<StateReport>{
                  {state::StartPending, 1}, {state::Running, 0}, {state::Stopped, 0}}));
    // Shutdown skips the stop handler, so only the start entry is logged.
    EXPECT_EQ(log.entries().size(), 1u) << "no Tarnex in OnStop";
}

// systemd's end of the notification socket.
class NotifySocket {
  public:
    // The path is kept so the destructor can delete the socket file; the root is shared, and
    // binding again at an existing path would fail.
    explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.native().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~NotifySocket() { std::filesystem::remove(path_); }

    // Every message that has arrived, without waiting.
    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            // Each datagram stays a separate element, so the test can compare messages exactly and
            // in order.
            messages.emplace_back(buffer, static_cast<std::size_t>(got));
        }
        return messages;
    }

  private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

TEST(SystemdServiceManager, TellsSystemdWhenReadyAndWhenStopping) {
    const std::filesystem::path path = ShellTestRoot() / "notify.sock";
    NotifySocket systemd(path);
    // NOTIFY_SOCKET is set before the manager is built and cleared after the last read, so no
    // other test sees it.
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    SystemdServiceManager manager;
    MemoryEventLog log;
    ScriptedService service(manager, log);
    char name[] = "ScriptedService";
    char* arguments[] = {name, nullptr};
    // Start and Stop are called directly, without Run, so each step's notifications can be read on
    // their own.
    service.Start(1, arguments);
    const std::vector<std::string> started = systemd.Messages();
    service.Stop();
    const std::vector<std::string> stopped = systemd.Messages();
    unsetenv("NOTIFY_SOCKET");
    // Starting sends a status with check point 1, then READY with a running status in one message.
    EXPECT_EQ(started, (std::vector<std::string>{"STATUS=starting (check point 1)",
                                                 "READY=1\nSTATUS=running"}));
    // Stopping sends STOPPING with check point 2, then the final status with exit code 0.
    EXPECT_EQ(stopped, (std::vector<std::string>{"STOPPING=1\nSTATUS=stopping (check point 2)",
                                                 "STATUS=stopped (exit code 0)"}));
}

}  // namespace
}  // namespace pellan::testing
