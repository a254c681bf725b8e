/*
 * Exercises the service install and removal routines against a systemd unit installer aimed at a
 * temporary units folder, with the JSON settings store in the same temporary folder. The fixture
 * builds each InstallContext from lambdas that read fixture fields when they are called: the
 * executable path, the current directory and a one-second wait. Tests therefore steer each failure
 * by setting those fields before calling Install or Remove. Console output goes to an in-memory
 * stream and is compared after Take. Later tests swap in a scripted installer to drive the stop
 * loop, and free tests check word quoting, unit validation and the mapping of systemd active
 * states.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/plugins/token/InstallationSettings.h"
#include "platform/ServiceStatus.h"
#include "platform/SettingsStore.h"
#include "platform/SystemdUnitFile.h"
#include "platform/SystemdUnitInstaller.h"
#include "service/Installation.h"
#include "tests/platform/TempFolder.h"

namespace pellan::testing {
namespace {

// The context reports this as the current directory, and the SID entry is named by it plus the
// executable file name. SidEntry and the removal tests must build the same name from it.
constexpr const char* kPages = "/srv/pages";

// Console output as the installer prints it.
class Console {
  public:
    // open_memstream allocates text_ and keeps text_ and size_ current on each flush; out_ is null
    // if the stream cannot be made, which the destructor checks.
    Console() : out_(open_memstream(&text_, &size_)) {}
    ~Console() {
        if (out_ != nullptr) {
            std::fclose(out_);
        }
        // The buffer is freed only after fclose, because the stream may still write into it until
        // then; free on a null pointer does nothing if the stream never opened.
        free(text_);
    }
    std::FILE* out() const { return out_; }
    // Returns everything written since the previous Take, then empties the stream so the next Take
    // starts fresh.
    std::string Take() {
        // Flushing first makes text_ and size_ cover all buffered output before they are copied.
        std::fflush(out_);
        std::string taken(text_, size_);
        // Rewinding makes the next write start at the front, so earlier text is never returned
        // twice; the flush and the reset of size_ make the recorded length 0 at once.
        std::rewind(out_);
        std::fflush(out_);
        size_ = 0;
        return taken;
    }

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* out_;
};

// getline drops each '\n'; a last line without one is still kept, and a trailing newline adds no
// empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class InstallationTest : public ::testing::Test {
  protected:
    // The units folder must exist before an install: the "no unit folder" case removes it and gets
    // the OpenSCManager failure instead.
    void SetUp() override { std::filesystem::create_directory(units_); }

    // The lambdas capture this, so they read executable_, executableError_ and currentDirectory_
    // when the installer calls them, not when the context is built.
    InstallContext Context(ServiceInstaller& installer) {
        InstallContext context{.installer = installer, .settings = store_, .out = console_.out()};
        context.executablePath = [this](int& error) -> std::optional<std::string> {
            // The error goes out through the parameter and a path comes back only when it is 0;
            // with ENOENT the caller gets nullopt and sees error 2 in its message.
            error = executableError_;
            return executableError_ == 0 ? std::optional(executable_) : std::nullopt;
        };
        context.currentDirectory = [this] { return currentDirectory_; };
        // Counting instead of sleeping keeps the stop tests fast and lets them check how many
        // seconds the loop would have waited.
        context.waitOneSecond = [this] { ++waits_; };
        return context;
    }

    void Install() {
        InstallContext context = Context(installer_);
        InstallService(context);
    }
    void Remove() {
        InstallContext context = Context(installer_);
        UninstallService(context);
    }

    std::optional<std::string> SidEntry() const {
        // Returns nullopt when the entry is absent, which is what the failure and removal tests
        // expect.
        return store_.ReadText(kSidEntryKey, std::string(kPages) + "/PellanOBXCS.exe");
    }

    TempFolder folder_;
    // Members initialise in declaration order, so folder_ exists before these paths are built from
    // it.
    const std::filesystem::path units_ = folder_.path() / "units";
    const std::filesystem::path unitFile_ = units_ / "QuolmPellanService.service";
    // This is where enabling under WantedBy=multi-user.target places the link; the install test
    // checks that it points at unitFile_.
    const std::filesystem::path link_ =
        units_ / "multi-user.target.wants" / "QuolmPellanService.service";
    // The store file lives under folder_/etc; the unit must name this file in QUOLM_REGISTRY and
    // its parent folder in ReadWritePaths.
    SettingsStore store_{folder_.path() / "etc" / "registry.json"};
    SystemdUnitInstaller installer_{units_, false};
    Console console_;
    // ExecStart must carry this path in double quotes; InstallingTwice replaces it to show that a
    // second install does not rewrite the unit.
    std::string executable_ = PELLAN_SERVICE_BINARY;
    int executableError_ = 0;
    // Defaulting to kPages makes the SID entry land where SidEntry looks.
    std::optional<std::string> currentDirectory_ = kPages;
    int waits_ = 0;
};

TEST_F(InstallationTest, InstallWritesTheEnabledUnitTheSidEntryAndTheKeyServiceSettings) {
    Install();
    EXPECT_EQ(console_.Take(), "QuolmPellanService is installed.\n");

    // Each expected directive must match a whole line exactly, in any order, so stray spaces or a
    // different quoting fail the test.
    const std::vector<std::string> lines = Lines(ReadFile(unitFile_));
    const std::string store = store_.file().string();
    for (const std::string& expected : {
             std::string("Description=Quolm(R) Pellan Capability Servicer"),
             std::string("Type=notify"),
             "ExecStart=\"" + executable_ + "\"",
             std::string("User=root"),
             std::string("Environment=\"LOCALAPPDATA=/var/lib/quolm\""),
             "Environment=\"QUOLM_REGISTRY=" + store + "\"",
             std::string("StateDirectory=quolm"),
             "ReadWritePaths=\"" + store_.file().parent_path().string() + "\"",
             std::string("ProtectSystem=strict"),
             std::string("CapabilityBoundingSet="),
             std::string("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"),
             std::string("UMask=0077"),
             std::string("WantedBy=multi-user.target"),
         }) {
        // The streamed text names the directive that was not found.
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
    // The unit must be readable by all and writable only by its owner, 0644, whatever the process
    // umask is.
    EXPECT_EQ(std::filesystem::status(unitFile_).permissions(), std::filesystem::perms(0644));
    ASSERT_TRUE(std::filesystem::is_symlink(link_));
    // read_symlink returns the stored target, so the link must hold the absolute unit path, not a
    // relative one.
    EXPECT_EQ(std::filesystem::read_symlink(link_), unitFile_);

    // The SID value joins the service name and the account with a colon.
    EXPECT_EQ(SidEntry(), "QuolmPellanService:root");
    // Install also creates two numeric secrets under kInstallationKey; only their presence is
    // checked here.
    EXPECT_TRUE(store_.ReadNumber(kInstallationKey, kBaseSecretSeedName));
    EXPECT_TRUE(store_.ReadNumber(kInstallationKey, kBaseSecretMultiplierName));
}

// A second install fails at service creation and must leave the unit text and the first seed
// untouched, even with a different executable.
TEST_F(InstallationTest, InstallingTwiceKeepsTheFirstUnitAndItsSecrets) {
    Install();
    const std::string unit = ReadFile(unitFile_);
    const auto seed = store_.ReadNumber(kInstallationKey, kBaseSecretSeedName);
    console_.Take();
    executable_ = "/opt/other/pellan-service";
    Install();
    // Error codes are printed after "w/err 0x" as eight hexadecimal digits.
    EXPECT_EQ(console_.Take(), "CreateService failed w/err 0x00000011\n");
    EXPECT_EQ(ReadFile(unitFile_), unit);
    EXPECT_EQ(store_.ReadNumber(kInstallationKey, kBaseSecretSeedName), seed);
}

TEST_F(InstallationTest, RemoveDeletesTheUnitItsLinkAndTheSidEntry) {
    Install();
    console_.Take();
    Remove();
    // The real installer reports no running service here, so removal prints no stop line and never
    // waits.
    EXPECT_EQ(console_.Take(), "QuolmPellanService is removed.\n") << "no Stopping line";
    // symlink_status checks the link itself, so even a dangling link left behind would be caught.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
    EXPECT_FALSE(std::filesystem::exists(unitFile_));
    EXPECT_FALSE(SidEntry());
    EXPECT_EQ(waits_, 0);

    // With the unit gone, a second removal fails at OpenService and prints only that line.
    Remove();
    EXPECT_EQ(console_.Take(), "OpenService failed w/err 0x00000002\n");
}

// The install steps run in order: own path, unit folder, unit file, SID entry. A failure stops the
// later steps, and an earlier step is not undone, so the third case still leaves its unit file.
TEST_F(InstallationTest, FailuresStopAtTheirStepWithTheirMessage) {
    struct Case {
        const char* name;
        int executableError;
        bool unitFolder;
        std::optional<std::string> currentDirectory;
        const char* output;
        bool unitWritten;
    };
    const Case cases[] = {
        {"own path unknown", ENOENT, true, kPages, "GetModuleFileName failed w/err 0x00000002\n",
         false},
        {"no unit folder", 0, false, kPages, "OpenSCManager failed w/err 0x00000002\n", false},
        {"current directory unknown", 0, true, std::nullopt,
         "Failed to install SID for QuolmPellanService.\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears any unit left by the previous case, so unitWritten reflects only this
        // case.
        std::filesystem::remove_all(units_);
        if (c.unitFolder) {
            std::filesystem::create_directory(units_);
        }
        executableError_ = c.executableError;
        currentDirectory_ = c.currentDirectory;
        Install();
        EXPECT_EQ(console_.Take(), c.output);
        EXPECT_EQ(std::filesystem::exists(unitFile_), c.unitWritten);
        // No failing case writes a SID entry, not even the one that writes its unit.
        EXPECT_FALSE(SidEntry());
    }
}

TEST_F(InstallationTest, RemovalWithoutItsSidEntryStillRemovesTheUnit) {
    Install();
    // Deleting the entry by hand makes the SID step of removal fail on its own.
    ASSERT_TRUE(store_.DeleteValue(kSidEntryKey, std::string(kPages) + "/PellanOBXCS.exe"));
    console_.Take();
    Remove();
    // Removal reports the SID failure but still goes on to delete the unit.
    EXPECT_EQ(console_.Take(), "Failed to unregister SID for QuolmPellanService.\n");
    EXPECT_FALSE(std::filesystem::exists(unitFile_));
}

// A service manager whose service is running and reports the states the test lists.
class StoppingInstaller final : public ServiceInstaller {
  public:
    // False makes Stop report that nothing was stopped; the "not running" case then expects no
    // stop output and no waits.
    bool acceptsStop = true;
    // Each QueryState call takes the front entry, and nullopt is a query that failed. Running out
    // records a test failure, so each case lists exactly the states the loop should read.
    std::deque<std::optional<std::uint32_t>> states;
    bool deleted = false;

    int Open(bool) override { return 0; }
    int Create(const ServiceDefinition&) override { return 0; }
    int OpenService(std::string_view) override { return 0; }
    bool Stop(std::string_view) override { return acceptsStop; }
    std::optional<std::uint32_t> QueryState(std::string_view) override {
        if (states.empty()) {
            ADD_FAILURE() << "queried too often";
            return std::nullopt;
        }
        const auto state = states.front();
        states.pop_front();
        return state;
    }
    int Delete(std::string_view) override {
        // Records that removal reached Delete whatever the stop loop ended with.
        deleted = true;
        return 0;
    }
};

TEST_F(InstallationTest, RemovalStopsARunningServiceWithADotPerSecond) {
    namespace state = service_state;
    struct Case {
        const char* name;
        bool acceptsStop;
        std::deque<std::optional<std::uint32_t>> states;
        const char* output;
        int waits;
    };
    // Each state read comes with one wait and one dot, and the loop carries on only while the
    // state is StopPending. Three states give three dots and waits 3; Stopped prints "is stopped",
    // while Running or a failed query prints "failed to stop".
    const Case cases[] = {
        {"stops after two seconds",
         true,
         {state::StopPending, state::StopPending, state::Stopped},
         "Stopping QuolmPellanService...\nQuolmPellanService is stopped.\n",
         3},
        {"stops at once",
         true,
         {state::Stopped},
         "Stopping QuolmPellanService.\n"
         "QuolmPellanService is stopped.\n",
         1},
        {"goes back to running",
         true,
         {state::StopPending, state::Running},
         "Stopping QuolmPellanService..\nQuolmPellanService failed to stop.\n",
         2},
        {"query fails",
         true,
         {std::nullopt},
         "Stopping QuolmPellanService.\n"
         "QuolmPellanService failed to stop.\n",
         1},
        {"not running", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingInstaller installer;
        installer.acceptsStop = c.acceptsStop;
        installer.states = c.states;
        waits_ = 0;
        // Writing the SID entry before each case lets removal's SID step succeed, so the output
        // ends with just the "is removed" line.
        ASSERT_TRUE(store_.WriteText(kSidEntryKey, std::string(kPages) + "/PellanOBXCS.exe", "x"));
        InstallContext context = Context(installer);
        UninstallService(context);
        EXPECT_EQ(console_.Take(), std::string(c.output) + "QuolmPellanService is removed.\n");
        EXPECT_EQ(waits_, c.waits);
        EXPECT_TRUE(installer.deleted) << "removal goes on whatever the stop did";
    }
}

// QuoteUnitWord wraps the word in double quotes and always doubles '%'. It doubles '$' only when
// expands is true, so "/opt/100%/$HOME" becomes "/opt/100%%/$$HOME" in quotes. A backslash or
// quote gets a backslash, as the case without expansion shows, and a newline or tab makes it
// refuse with nullopt.
TEST(UnitFile, WordsAreQuotedForSystemd) {
    struct Case {
        const char* text;
        bool expands;
        std::optional<std::string> quoted;
    };
    const Case cases[] = {
        {"/opt/pellan/pellan-service", true, "\"/opt/pellan/pellan-service\""},
        {"/opt/my apps/p", true, "\"/opt/my apps/p\""},
        {"/opt/100%/$HOME", true, "\"/opt/100%%/$$HOME\""},
        {"A=$HOME 50%", false, "\"A=$HOME 50%%\""},
        {"/opt/\"q\"\\b", false, "\"/opt/\\\"q\\\"\\\\b\""},
        {"/opt/a\nExecStartPre=/bin/sh", true, std::nullopt},
        {"/opt/tab\there", false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteUnitWord(c.text, c.expands), c.quoted) << c.text;
    }
}

TEST(UnitFile, RefusesWhatCannotBeWrittenIntoAUnit) {
    ServiceDefinition good = PellanServiceDefinition("/opt/p/pellan-service", "/etc/quolm/r.json");
    // Asserting that the unspoilt definition passes proves each refusal below comes from its one
    // change.
    ASSERT_TRUE(ServiceUnitText(good));
    struct Case {
        const char* name;
        void (*spoil)(ServiceDefinition&);
    };
    const Case cases[] = {
        {"relative program", [](ServiceDefinition& d) { d.executable = "pellan-service"; }},
        {"line break in the description", [](ServiceDefinition& d) { d.description += "\nX=1"; }},
        {"account with a space", [](ServiceDefinition& d) { d.account = "root bin"; }},
        {"no account", [](ServiceDefinition& d) { d.account.clear(); }},
        {"line break in a variable",
         [](ServiceDefinition& d) { d.environment.emplace_back("A", "1\n"); }},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy, so the changes never add up.
        ServiceDefinition spoilt = good;
        c.spoil(spoilt);
        EXPECT_FALSE(ServiceUnitText(spoilt)) << c.name;
    }
}

TEST(UnitFile, ActiveStatesMapToServiceStates) {
    namespace state = service_state;
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"active", state::Running},          {"reloading", state::Running},
        {"activating", state::StartPending}, {"deactivating", state::StopPending},
        {"inactive", state::Stopped},        {"failed", state::Stopped},
        {"maintenance", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& [text, state] : cases) {
        // Only the six listed states map; "maintenance" and the empty string give nullopt.
        EXPECT_EQ(StateFromActiveState(text), state) << text;
    }
}

// systemd's own judgement of the sandbox: 2.0 or lower.
TEST_F(InstallationTest, TheUnitScoresTwoOrLowerInSystemdsSecurityAnalysis) {
    // Skipping rather than failing keeps the test usable on machines without systemd's tools.
    if (!std::filesystem::exists("/usr/bin/systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    Install();
    // --offline=yes analyses the unit file without a running systemd, and 2>&1 puts any error text
    // into the output shown when the match fails.
    const std::string command = "/usr/bin/systemd-analyze security --offline=yes --no-pager '" +
                                unitFile_.string() + "' 2>&1";
    std::FILE* analysis = popen(command.c_str(), "r");
    ASSERT_NE(analysis, nullptr);
    std::string output;
    char buffer[4096];
    // Reads until end of file, so the whole report is gathered however it is split across reads.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, analysis)) > 0;) {
        output.append(buffer, got);
    }
    pclose(analysis);
    std::smatch match;
    // The group captures the score with one decimal, such as "1.7", which stod then compares
    // against 2.0.
    ASSERT_TRUE(
        std::regex_search(output, match,
                          std::regex("Overall exposure level for QuolmPellanService.service: "
                                     "([0-9]+\\.[0-9])")))
        << output;
    EXPECT_LE(std::stod(match[1]), 2.0) << output;
}

}  // namespace
}  // namespace pellan::testing
