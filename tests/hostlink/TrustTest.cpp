/*
 * These tests check VerifyPipeServer, which decides whether a connected socket belongs to the
 * host, against socket and folder ownership, folder modes, the service-check switch and the
 * account in the host's unit file. They also check the parser for that account, the length limit
 * on the configured endpoint name, and how CpCreate behaves when the socket is refused or no
 * endpoint is configured. Trust cases each write a host unit under LinkTestRoot()/units and set
 * the switch. Each then starts a TestHost at its own socket path and changes modes, owners or the
 * unit before connecting.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "hostlink/transport/CpFactory.h"
#include "hostlink/transport/PipeEndpoint.h"
#include "platform/HostService.h"
#include "platform/SettingsStore.h"
#include "platform/SocketTrust.h"
#include "platform/UniqueFd.h"
#include "tests/hostlink/support/CallbackRecorder.h"
#include "tests/hostlink/support/LinkFixture.h"

namespace Quolm::VESKA::Common::testing {
namespace {

namespace fs = std::filesystem;

// A numeric account passed to chown. Cases that use it need root.
constexpr uid_t kOtherAccount = 65534;

// folderMode is applied to the socket's folder and switchOn goes to SetServiceCheckDisabled. Cases
// with needsRoot run only as uid 0. trusted is the expected result of VerifyPipeServer.
struct TrustCase {
    const char* name;
    mode_t folderMode;
    bool switchOn;
    bool needsRoot;
    // Changes the socket, its folder or the host's unit after the host listens.
    std::function<void(const fs::path& socket)> alter;
    bool trusted;
};

void Chown(const fs::path& path, uid_t owner) {
    // Passing -1 leaves the group unchanged.
    ASSERT_EQ(::chown(path.c_str(), owner, -1), 0);
}

void HostRunsAs(const std::string& account) {
    pellan::devhost::WriteHostUnit(LinkTestRoot() / "units", account);
}

class TrustTest : public LinkFixture {
  protected:
    // Returns false when connecting fails. Otherwise it checks the open descriptor against the
    // socket path.
    bool ConnectAndVerify(const fs::path& socket) {
        pellan::UniqueFd connection(pellan::ConnectUnixSocket(socket));
        return connection.valid() && VerifyPipeServer(connection.get(), socket);
    }
};

TEST_F(TrustTest, SocketIsTrustedOnlyWhenNobodyElseCouldHaveMadeIt) {
    // An account other than the one running the tests: "nobody" under root, "root" otherwise.
    const std::string otherHost = getuid() == 0 ? "nobody" : "root";
    // Mode 0755 is trusted. 0775 is refused with or without the switch. 0777 is refused unless the
    // switch is on.
    const TrustCase cases[] = {
        {"folder 0755 owned by the host's account", 0755, false, false, nullptr, true},
        {"folder writable by its group", 0775, false, false, nullptr, false},
        {"group-writable folder under the switch", 0775, true, false, nullptr, false},
        {"folder writable by everyone", 0777, false, false, nullptr, false},
        {"folder writable by everyone under the switch", 0777, true, false, nullptr, true},
        {"socket owned by another account", 0755, false, true,
         [](const fs::path& socket) { Chown(socket, kOtherAccount); }, false},
        {"folder owned by another account", 0755, false, true,
         [](const fs::path& socket) { Chown(socket.parent_path(), kOtherAccount); }, false},
        {"host runs under another account", 0755, false, false,
         [&](const fs::path&) { HostRunsAs(otherHost); }, false},
        {"host account unknown to this machine", 0755, false, false,
         [](const fs::path&) { HostRunsAs("no-such-account-q7"); }, false},
    };
    int index = 0;
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && getuid() != 0) {
            continue;
        }
        // Resets the unit to this account each time, because an alter step may have rewritten it
        // in an earlier case.
        pellan::devhost::WriteHostUnit(LinkTestRoot() / "units", OwnAccount());
        ASSERT_TRUE(pellan::devhost::SetServiceCheckDisabled(c.switchOn));
        // Each case that runs gets a numbered folder of its own. Skipped cases do not advance the
        // index.
        const fs::path socket = caseFolder_ / std::to_string(++index) / "run" / "cs.sock";
        pellan::devhost::TestHost host(socket);
        // The mode is set after TestHost has created the socket in that folder.
        ASSERT_EQ(::chmod(socket.parent_path().c_str(), c.folderMode), 0);
        if (c.alter) {
            c.alter(socket);
        }
        EXPECT_EQ(ConnectAndVerify(socket), c.trusted);
    }
    if (getuid() != 0) {
        GTEST_LOG_(INFO) << "not root: the cases that hand files to another account were skipped";
    }
}

TEST_F(TrustTest, NothingIsTrustedWithoutAConnectedPeer) {
    StartHost();
    // Checked in turn: -1, a socket that never connected, and a connected socket named with a path
    // that does not exist. All three are refused.
    EXPECT_FALSE(VerifyPipeServer(-1, socketPath_));
    pellan::UniqueFd unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(VerifyPipeServer(unconnected.get(), socketPath_));
    pellan::UniqueFd connection(pellan::ConnectUnixSocket(socketPath_));
    EXPECT_FALSE(VerifyPipeServer(connection.get(), socketPath_.parent_path() / "absent.sock"));
}

TEST(HostServiceAccountTest, UserComesFromTheServiceSectionOnly) {
    const struct {
        const char* unit;
        std::optional<uid_t> account;
    } cases[] = {
        {"", uid_t{0}},
        {"[Service]\nExecStart=/bin/true\n", uid_t{0}},
        {"[Service]\nUser=4321\n", uid_t{4321}},
        {"[Unit]\nUser=4321\n[Service]\nExecStart=/bin/true\n", uid_t{0}},
        {"[Service]\nUser=4321\n[Install]\nUser=99\n", uid_t{4321}},
        {"[Service]\nUser=4321\nUser=\n", uid_t{0}},
        {"[Service]\n  User = root \n", uid_t{0}},
        {"[Service]\nUser=no-such-account-q7\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pellan::ServiceAccountFromUnitText(c.unit), c.account) << c.unit;
    }
}

TEST_F(TrustTest, EndpointNameIsReadUpToItsLimit) {
    pellan::SettingsStore store;
    const std::string ninetyNine(99, 'p');
    std::string ninetyNineAccented;
    for (int i = 0; i < 99; ++i) {
        // Each "\xc3\xa9" is one two-byte character, so 99 of them make 198 bytes yet stay within
        // the 99-character limit.
        ninetyNineAccented += "\xc3\xa9";
    }
    const struct {
        std::optional<std::string> stored;
        bool kept;
    } cases[] = {
        {std::nullopt, false},
        {"/run/quolm/cs.sock", true},
        {ninetyNine, true},
        {ninetyNine + "p", false},
        // Characters count, not bytes.
        {ninetyNineAccented, true},
        {ninetyNineAccented + "p", false},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(store.WriteText(kObxSettingsKey, kEndpointValue, *c.stored));
        } else {
            store.DeleteValue(kObxSettingsKey, kEndpointValue);
        }
        // A missing value, or one longer than 99 characters, reads back as an empty string.
        EXPECT_EQ(ReadEndpointName(), c.kept ? *c.stored : std::string()) << c.stored.value_or("");
    }
}

TEST_F(TrustTest, RefusedSocketIsClosedAndTriedAgain) {
    StartHost();
    // A group-writable folder makes the socket untrusted, as in the table above.
    ASSERT_EQ(::chmod(socketPath_.parent_path().c_str(), 0775), 0);
    CallbackRecorder recorder;
    CpObject* object = nullptr;
    ASSERT_EQ(CpCreate(recorder.table(), &object), kCpOk);
    // Two host connections with one disconnection: the endpoint closed the refused socket and
    // tried again. It never reported a state and sent nothing.
    EXPECT_TRUE(host_->WaitForConnections(2));
    EXPECT_TRUE(host_->WaitForDisconnections(1));
    CpDestroy(object);
    EXPECT_TRUE(recorder.states().empty());
    EXPECT_TRUE(host_->Received().empty());
}

TEST_F(TrustTest, WithoutAnEndpointTheServiceNeverConnectsAndStillStops) {
    pellan::SettingsStore().DeleteValue(kObxSettingsKey, kEndpointValue);
    StartHost();
    CallbackRecorder recorder;
    CpObject* object = nullptr;
    ASSERT_EQ(CpCreate(recorder.table(), &object), kCpOk);
    // With no endpoint name, the state stays 0 and the host sees no connection. CpDestroy must
    // still return.
    EXPECT_EQ(object->GetState(nullptr, object), 0);
    CpDestroy(object);
    EXPECT_EQ(host_->Connections(), 0U);
    EXPECT_TRUE(recorder.states().empty());
}

}  // namespace
}  // namespace Quolm::VESKA::Common::testing
