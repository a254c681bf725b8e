/*
 * Runs the built service program as a child process the way systemd would, with its settings
 * store, data folder, unit folder and machine-id file in a temporary folder. A test host listens
 * on a Unix socket. SetUp writes the host unit and stores the host's socket path in the settings
 * store before any start. StartService spawns the program with only the listed environment and
 * waits until both of its endpoints register with the host. Send encodes a request, exchanges it
 * through the host and decodes the status and JSON body; Authorize and Command build on it, and a
 * datagram socket at NOTIFY_SOCKET gathers the program's notifications.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/codec/HostMessages.h"
#include "hostlink/transport/PipeEndpoint.h"
#include "platform/SettingsStore.h"
#include "platform/UniqueFd.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/Eventually.h"
#include "tools/devhost/DevEnvironment.h"
#include "tools/devhost/TestHost.h"

namespace pellan::testing {
namespace {

namespace hl = Quolm::VESKA::Common;
using namespace std::chrono_literals;

// One bound serves both the wait for registration and each request exchange.
constexpr auto kGenerous = std::chrono::seconds(30);
constexpr const char* kOrigin = "https://page.example";
constexpr std::uint8_t kPost = 3;

struct JsonDeleter {
    // json_loadb hands back one reference, and dropping it here frees the value; a null Json is
    // never passed in, because unique_ptr skips the deleter for null.
    void operator()(json_t* value) const { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonDeleter>;

// Yields a null Json for text that is not valid JSON; Text and Integer then find no member.
Json Parse(std::string_view text) {
    return Json(json_loadb(text.data(), text.size(), 0, nullptr));
}

// Missing, non-string or null-object members all give "", so callers compare strings without
// checks.
std::string Text(const Json& object, const char* member) {
    const char* value = json_string_value(json_object_get(object.get(), member));
    return value == nullptr ? "" : value;
}

json_int_t Integer(const Json& object, const char* member) {
    const json_t* value = json_object_get(object.get(), member);
    // A missing or non-integer member gives -1, which the ASSERT_GT checks on instance IDs reject.
    return json_is_integer(value) ? json_integer_value(value) : -1;
}

// systemd's end of the notification socket.
class NotifySocket {
  public:
    // A datagram socket, because each notification arrives as one message.
    explicit NotifySocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most sun_path size minus one bytes are copied, so the zeroed address keeps its
        // terminating zero.
        path.native().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    std::string Received() {
        std::string all;
        char buffer[4096];
        // MSG_DONTWAIT stops at the first empty read, so Received returns only what has already
        // arrived, or "" if nothing has.
        for (ssize_t got; (got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
            // Appending '\n' after each datagram lets a search for "READY=1" match whether it came
            // alone or with other lines.
            all.append(buffer, static_cast<std::size_t>(got)).append("\n");
        }
        return all;
    }

  private:
    UniqueFd fd_;
};

// The real program, run as systemd would run it, with every path in a temporary folder, against
// the test host.
class ServiceBinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "data");
        WriteFile(root_ / "machine-id", "0123456789abcdef0123456789abcdef\n");
        // The account name is passed only when the tests do not run as root.
        devhost::WriteHostUnit(root_ / "units", getuid() == 0
                                                    ? std::nullopt
                                                    : std::optional(devhost::CurrentAccountName()));
        host_ = std::make_unique<devhost::TestHost>(root_ / "run" / "cs.sock");
        // The host's socket path is written into the store before any start, since the program
        // reads it from there.
        ASSERT_TRUE(
            SettingsStore(root_ / "registry.json")
                .WriteText(hl::kObxSettingsKey, hl::kEndpointValue, host_->SocketPath().native()));
    }

    void TearDown() override {
        // A child left by a failed test is killed and reaped before the host goes away, so no
        // process outlives the test.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        host_.reset();
    }

    void StartService() {
        // Only these variables reach the program, so nothing from the test runner's environment
        // can change its paths.
        const std::vector<std::string> environment = {
            "QUOLM_REGISTRY=" + (root_ / "registry.json").string(),
            "LOCALAPPDATA=" + (root_ / "data").string(),
            "QUOLM_UNIT_DIR=" + (root_ / "units").string(),
            "QUOLM_MACHINE_ID_FILE=" + (root_ / "machine-id").string(),
            "QUOLM_LOG_STDERR=1",
            "NOTIFY_SOCKET=" + notifyPath_.string(),
            "PATH=/usr/bin:/bin",
            "ASAN_OPTIONS=fast_unwind_on_malloc=0",
        };
        std::vector<char*> envp;
        // envp points into these strings, so they must live until posix_spawn returns.
        std::vector<std::string> copies = environment;
        for (std::string& entry : copies) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = PELLAN_SERVICE_BINARY;
        char* argv[] = {program.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Each start truncates the output files, so after a restart stdout and stderr hold only
        // the second run's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn takes the program path as given and does no PATH search.
        ASSERT_EQ(posix_spawn(&child_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Readiness is judged by both endpoints being registered with the host; on timeout the
        // program's stderr explains why.
        ASSERT_TRUE(Eventually(
            [&] {
                return host_->IsRegistered("auth/quolm/security") &&
                       host_->IsRegistered("quolm/security");
            },
            kGenerous))
            << ReadFile(stderr_);
    }

    // SIGTERM, as systemd stops the unit; the exit status.
    int StopService() {
        EXPECT_EQ(::kill(child_, SIGTERM), 0);
        int status = 0;
        // The exit status tells a clean exit apart from a death by signal.
        EXPECT_EQ(::waitpid(child_, &status, 0), child_);
        // Resetting child_ keeps TearDown from signalling a process that has already been reaped.
        child_ = -1;
        // A signal death maps to 128 plus the signal number, as shells report it: SIGKILL, 9,
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The reply's status and JSON body.
    std::pair<std::uint16_t, Json> Send(hl::RequestKind kind, std::string_view destination,
                                        const std::string& target, const std::string& headers,
                                        const std::string& body) {
        const auto bytes = reinterpret_cast<const std::uint8_t*>(body.data());
        // Request IDs start at 1 and rise with each request in the test.
        const hl::Request request{.addresses = {.destination = destination, .source = "page"},
                                  .requestId = ++requestId_,
                                  .methodCode = kPost,
                                  .headerBlock = headers,
                                  .target = target,
                                  .body = {bytes, body.size()}};
        const auto result = host_->Exchange(kind, request, kGenerous);
        // With no reply, status 0 and a null body make the callers' checks fail instead of
        // crashing.
        if (result.outcome != devhost::TestHost::ExchangeResult::Outcome::Replied) {
            ADD_FAILURE() << "no reply to " << target;
            return {0, nullptr};
        }
        const hl::Response response = hl::DecodeResponse(result.reply);
        // The reply body is parsed as JSON; a body that is not JSON gives a null Json.
        return {response.status,
                Parse({reinterpret_cast<const char*>(response.body.data()), response.body.size()})};
    }

    std::string Authorize() {
        // Authorization needs only the Origin header and a JSON body of claims.
        const auto [status, reply] =
            Send(hl::RequestKind::Authorization, "auth/quolm/security", "/auth/quolm/security",
                 std::string("Origin: ") + kOrigin + "\r\n", R"({"explp": 1700000000, "iat": 5})");
        EXPECT_EQ(status, 200);
        EXPECT_EQ(Integer(reply, "errorCode"), 0);
        // The token is the three returned parts joined with dots, in header, payload, signature
        // order.
        return Text(reply, "accessTokenHeader") + "." + Text(reply, "accessToken") + "." +
               Text(reply, "accessTokenSignature");
    }

    // A command's reply object; fails the test unless its errorCode is 0.
    Json Command(const std::string& token, const std::string& path, const std::string& body) {
        // Each header line ends in "\r\n"; commands need both the same Origin and the token.
        const std::string headers =
            std::string("Origin: ") + kOrigin + "\r\nx-jwstoken: " + token + "\r\n";
        auto [status, reply] = Send(hl::RequestKind::Command, "quolm/security",
                                    "/quolm/security/" + path, headers, body);
        EXPECT_EQ(status, 200) << path;
        EXPECT_EQ(Integer(reply, "errorCode"), 0) << path;
        // A structured binding is not moved from implicitly on return, and Json cannot be copied,
        // so the move is needed.
        return std::move(reply);
    }

    std::string ReadBack(const std::string& token, json_int_t handle) {
        // getdata takes the instance handle and returns the stored text in retData.
        return Text(Command(token, "securedata/getdata",
                            R"({"instanceID": )" + std::to_string(handle) + "}"),
                    "retData");
    }

    TempFolder folder_;
    const std::filesystem::path root_ = folder_.path();
    const std::filesystem::path stdout_ = root_ / "stdout.txt";
    const std::filesystem::path stderr_ = root_ / "stderr.txt";
    const std::filesystem::path notifyPath_ = root_ / "notify.sock";
    // Declared after notifyPath_, so the path is set when the socket binds. Binding happens at
    // construction, before SetUp writes anything or the program starts.
    NotifySocket systemd_{notifyPath_};
    std::unique_ptr<devhost::TestHost> host_;
    // -1 means there is no child to kill or wait for.
    pid_t child_ = -1;
    std::uint32_t requestId_ = 0;
};

TEST_F(ServiceBinaryTest, ServesEveryModuleStopsCleanlyAndKeepsItsWorkAcrossARestart) {
    StartService();
    // Started with no arguments, the program prints its usage to stdout and still runs as a
    // service.
    EXPECT_EQ(ReadFile(stdout_),
              "Parameters:\n"
              " -install      to install the service.\n"
              " -remove       to remove the service.\n");
    // By the time both endpoints are registered, the ready notification has been sent.
    EXPECT_NE(systemd_.Received().find("READY=1"), std::string::npos);
    // One link is expected, pairing the command endpoint with its authorization endpoint.
    ASSERT_TRUE(Eventually([&] { return host_->TokenLinks().size() == 1; }, kGenerous));
    EXPECT_EQ(host_->TokenLinks()[0],
              std::make_pair(std::string("quolm/security"), std::string("auth/quolm/security")));

    const std::string token = Authorize();
    // createfromdata returns a positive instanceID handle for the new secure data.
    const json_int_t data = Integer(Command(token, "securedata/createfromdata",
                                            R"({"data": "kept secret", "tag": "t", "extraKey": 0,
                            "appAccessControl": 0, "deviceLocality": 0, "sensitivityLevel": 0,
                            "noStore": false, "noRead": false, "creator": 0,
                            "webOwnersJSON": "[]", "owners": [0]})"),
                                    "instanceID");
    ASSERT_GT(data, 0);
    EXPECT_EQ(ReadBack(token, data), "kept secret");
    // Writing stores the data under "item"; reading returns a new instance whose contents must
    // match.
    Command(token, "securestorage/write",
            R"({"id": "item", "storageType": 0, "instanceID": )" + std::to_string(data) + "}");
    EXPECT_EQ(ReadBack(token, Integer(Command(token, "securestorage/read",
                                              R"({"storageType": 0, "extraKey": 0, "id": "item"})"),
                                      "instanceID")),
              "kept secret");
    // Opening a transport only checks that a handle comes back; it is destroyed straight away.
    const json_int_t transport =
        Integer(Command(token, "securetransport/open",
                        R"({"url": "https://example.com/", "serverKey": "", "method": 1,
                            "timeout": 5000})"),
                "instanceID");
    ASSERT_GT(transport, 0);
    Command(token, "securetransport/destroy",
            R"({"instanceID": )" + std::to_string(transport) + "}");
    Command(token, "control/keepalive", "{}");

    // SIGTERM must end the program with exit status 0; the log is shown if not.
    EXPECT_EQ(StopService(), 0) << ReadFile(stderr_);
    const std::string log = ReadFile(stderr_);
    EXPECT_NE(log.find("QuolmPellanService: Tarnex in OnStart"), std::string::npos) << log;
    EXPECT_NE(log.find("QuolmPellanService: Tarnex in OnStop"), std::string::npos) << log;
    // Draining after the stop picks up both the stopping notice and the final status with its exit
    // code.
    const std::string stopping = systemd_.Received();
    EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
    EXPECT_NE(stopping.find("STATUS=stopped (exit code 0)"), std::string::npos) << stopping;

    // The token was issued by the process that has ended; the service's signing key and the
    // stored item outlive it.
    StartService();
    // The token from the first process is still accepted, and the stored item is still readable
    // after the restart.
    EXPECT_EQ(ReadBack(token, Integer(Command(token, "securestorage/read",
                                              R"({"storageType": 0, "extraKey": 0, "id": "item"})"),
                                      "instanceID")),
              "kept secret");
    EXPECT_EQ(StopService(), 0) << ReadFile(stderr_);
}

TEST_F(ServiceBinaryTest, WithoutItsHostTheServiceEndsAfterAFailedStart) {
    // Without the host's unit the start fails, yet the program still runs its start handler first.
    std::filesystem::remove(root_ / "units" / "QuolmObrexaService.service");
    const std::string program = PELLAN_SERVICE_BINARY;
    // env -i clears everything else, so no NOTIFY_SOCKET is set and only the named variables reach
    // the program.
    const std::string command =
        "env -i QUOLM_REGISTRY='" + (root_ / "registry.json").string() + "' LOCALAPPDATA='" +
        (root_ / "data").string() + "' QUOLM_UNIT_DIR='" + (root_ / "units").string() +
        "' QUOLM_MACHINE_ID_FILE='" + (root_ / "machine-id").string() + "' QUOLM_LOG_STDERR=1 '" +
        program + "' 2>'" + stderr_.string() + "' >/dev/null";
    // The program exits with status 0 even after a failed start.
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string log = ReadFile(stderr_);
    const auto onStart = log.find("QuolmPellanService: Tarnex in OnStart");
    const auto failed = log.find("QuolmPellanService: Service failed to start.");
    EXPECT_NE(onStart, std::string::npos) << log;
    EXPECT_NE(failed, std::string::npos) << log;
    EXPECT_LT(onStart, failed);
}

TEST_F(ServiceBinaryTest, OtherSwitchesDoNothing) {
    const std::string program = PELLAN_SERVICE_BINARY;
    for (const char* argument : {"-Install", "/start", "-"}) {
        // stderr joins stdout, so any error text would also make the output non-empty.
        const std::string command =
            "'" + program + "' '" + argument + "' >'" + stdout_.string() + "' 2>&1";
        // An unrecognised switch ends the program with status 0 and prints nothing.
        EXPECT_EQ(std::system(command.c_str()), 0) << argument;
        EXPECT_EQ(ReadFile(stdout_), "") << argument;
    }
}

}  // namespace
}  // namespace pellan::testing
