/*
 * Checks Abort on a Linux HTTP connection and the clean-up of pinned-key files. Aborting during a
 * slow answer must end the send with Aborted and no response, and must destroy the connection.
 * Aborting with no send in flight must destroy it at once. Concurrent sends on separate
 * connections must each leave no pinned-key files behind. Every Send and Abort is called while
 * holding the engine lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/frame/EngineLock.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/connection/linux/HttpConnectionLinux.h"
#include "tests/engine/plugins/connection/TransferFixture.h"

namespace pellan {
namespace {

using namespace std::chrono_literals;
using test::StubBody;
using testtls::HttpResponse;
using testtls::TlsTestServer;

// A connection that reports its own destruction.
class ObservedConnection final : public HttpConnectionLinux {
  public:
    explicit ObservedConnection(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
    // Sets the flag so the test can see the destruction after it has handed off its raw pointer.
    ~ObservedConnection() override { destroyed_.store(true); }

  private:
    std::atomic<bool>& destroyed_;
};

class AbortTest : public test::TransferFixture {
  protected:
    // A connection to server with the self-signed server's key, so that the send also has a
    // pinned-key file to clean up.
    ObservedConnection* NewObserved(const TlsTestServer& server) {
        // Made with new and never deleted by the tests; the destroyed_ flag records whether the
        // abort or the send destroyed it.
        auto* connection = new ObservedConnection(destroyed_);
        // 0xDEAD is a sentinel, so a status left untouched fails the comparison with kSuccess.
        EngineStatus status = 0xDEAD;
        connection->Initialise(status, server.Url().c_str(), method::Get, 60000);
        EXPECT_EQ(status, kSuccess);
        const std::string pem = Pki().selfSigned.PublicKeyPem();
        connection->SetServerKey(status, pem.c_str());
        EXPECT_EQ(status, kSuccess);
        return connection;
    }

    std::atomic<bool> destroyed_{false};
};

TEST_F(AbortTest, AbortDuringASlowAnswerEndsTheSendWhichDestroysItsConnection) {
    TlsTestServer server(Pki().selfSigned);
    // The 60 s in the response keeps the answer pending long enough for the abort to arrive while
    // the send waits.
    server.SetResponse({HttpResponse(200, "OK", {}, "{}"), 60s});
    ObservedConnection* connection = NewObserved(server);

    EngineStatus sendStatus = 0xDEAD;
    std::unique_ptr<ConnectionResponse> response;
    std::thread sender([&] {
        StubBody body("payload", PinningMode::PinOnly);
        EngineLockGuard guard(Engine().lock);
        connection->Send(sendStatus, &body, &response);
    });

    // Waiting until the server has the request makes sure the send is in flight before the abort.
    ASSERT_TRUE(server.WaitForRequests(1, 20s));
    {
        // The engine lock is free while the transfer runs; the abort takes it like any entry
        // point and lets go of the connection at once.
        EngineLockGuard guard(Engine().lock);
        EngineStatus abortStatus = 0xDEAD;
        connection->Abort(abortStatus);
        EXPECT_EQ(abortStatus, kSuccess);
        // The test stops using the pointer, since the abort ends the connection's life.
        connection = nullptr;
    }
    // The join comes after this scope releases the lock.
    sender.join();

    EXPECT_EQ(sendStatus, status::Aborted);
    EXPECT_EQ(response, nullptr);
    EXPECT_TRUE(destroyed_.load());
    // The pinned-key file written for the send must be gone even though the send was aborted.
    EXPECT_TRUE(PinFilesLeft().empty());
}

TEST_F(AbortTest, AbortWithoutASendInFlightDestroysTheConnectionAtOnce) {
    TlsTestServer server(Pki().selfSigned);
    ObservedConnection* connection = NewObserved(server);
    EngineLockGuard guard(Engine().lock);
    EngineStatus status = 0xDEAD;
    connection->Abort(status);
    EXPECT_EQ(status, kSuccess);
    EXPECT_TRUE(destroyed_.load());
}

TEST_F(AbortTest, ConcurrentSendsOnSeparateThreadsKeepTheirOwnPinnedKeyFiles) {
    TlsTestServer server(Pki().selfSigned);
    server.SetResponse({HttpResponse(200, "OK", {}, R"({"ok":true})")});
    // Each thread makes its own connection and key and takes the lock around its own SetServerKey
    // and Send.
    constexpr int kThreads = 3;
    // The statuses start at zero, and each thread writes only its own slot.
    EngineStatus statuses[kThreads] = {};
    std::thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it; the rest is captured by reference
        // and outlives the join below.
        threads[i] = std::thread([&, i] {
            ConnectionProviderPtr connection = NewConnection(server.Url());
            const std::string pem = Pki().selfSigned.PublicKeyPem();
            EngineLockGuard guard(Engine().lock);
            EngineStatus status = 0xDEAD;
            connection->SetServerKey(status, pem.c_str());
            StubBody body("", PinningMode::PinOnly);
            std::unique_ptr<ConnectionResponse> response;
            connection->Send(statuses[i], &body, &response);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (EngineStatus status : statuses) {
        EXPECT_EQ(status, kSuccess);
    }
    EXPECT_TRUE(PinFilesLeft().empty());
}

}  // namespace
}  // namespace pellan
