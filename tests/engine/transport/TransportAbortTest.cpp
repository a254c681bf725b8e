#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/engine/transport/TransportFixture.h"

namespace pellan::testing {
namespace {

using namespace std::chrono_literals;
using testtls::HttpResponse;
using testtls::TlsTestServer;

// A session whose sends reach a server that answers only after a minute, with a key, a method
// and a header to be kept across a cancel.
class TransportAbortTest : public TransportTest {
  protected:
    void SetUp() override {
        server_.SetResponse({HttpResponse(200, "OK", {}, R"({"late":true})"), 60s});
        const std::string key = Pki().selfSigned.PublicKeyPem();
        session_ = Open(server_.Url("/slow"), key.c_str(), 2, 60000);
        ASSERT_EQ(SecureTransportSetHeaders(session_, R"({"X-Kept":"yes"})"), kSuccess);
    }

    // Starts a send on another thread and returns once the server holds the request.
    std::thread StartSend(Sent& sent) {
        std::thread sender([this, &sent] { sent = Send(session_, "{}"); });
        EXPECT_TRUE(server_.WaitForRequests(server_.Requests().size() + 1, 20s));
        return sender;
    }

    TlsTestServer server_{Pki().selfSigned};
    EngineHandle session_ = 0;
};

TEST_F(TransportAbortTest, AbortEndsTheSendAndTheSessionSendsAgainAsBefore) {
    Sent sent;
    std::thread sender = StartSend(sent);

    // While the transfer runs, the session takes no other request and no change.
    std::uint32_t word = 0;
    EXPECT_EQ(SecureTransportSendRequest(session_, "", 1, "", &word, &word, &word),
              status::WrongSessionState);
    EXPECT_EQ(SecureTransportSetURL(session_, "https://127.0.0.1:1/", nullptr),
              status::WrongSessionState);
    EXPECT_EQ(SecureTransportSetMethod(session_, 0), status::WrongSessionState);
    EXPECT_EQ(SecureTransportSetHeaders(session_, ""), status::WrongSessionState);
    EngineStatus status = 0;
    Body(session_, 64, status);
    EXPECT_EQ(status, status::WrongSessionState);

    EXPECT_EQ(SecureTransportAbort(session_), kSuccess);
    sender.join();
    EXPECT_EQ(sent.status, status::Aborted);
    Body(session_, 64, status);
    EXPECT_EQ(status, status::WrongSessionState);
    EXPECT_TRUE(PinFilesLeft().empty());

    server_.SetResponse({HttpResponse(200, "OK", {}, R"({"fast":true})")});
    const Sent again = Send(session_, "{}");
    ASSERT_EQ(again.status, kSuccess);
    EXPECT_EQ(Body(session_, again.bodySize, status), R"({"fast":true})");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The pinned key still admits the self-signed server; method, URL and header are kept.
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].target, "/slow");
    EXPECT_EQ(requests[1].Header("X-Kept"), "yes");
    EXPECT_TRUE(PinFilesLeft().empty());
}

TEST_F(TransportAbortTest, DestroyDuringASendIsSafe) {
    Sent sent;
    std::thread sender = StartSend(sent);
    EXPECT_EQ(SecureTransportDestroy(session_), kSuccess);
    sender.join();
    EXPECT_EQ(sent.status, status::Aborted);
    EXPECT_EQ(SecureTransportAbort(session_), status::InvalidHandle);
    EXPECT_TRUE(PinFilesLeft().empty());
}

TEST_F(TransportAbortTest, SessionsOnSeveralThreadsSendAtOnce) {
    TlsTestServer other(Pki().trusted);
    other.SetResponse({HttpResponse(200, "OK", {}, R"({"other":true})")});
    const EngineHandle quick = Open(other.Url());
    Sent slow;
    std::thread sender = StartSend(slow);
    // The slow send has given up the engine lock: another session completes meanwhile.
    const Sent sent = Send(quick);
    EXPECT_EQ(sent.status, kSuccess);
    EXPECT_EQ(SecureTransportAbort(session_), kSuccess);
    sender.join();
    EXPECT_EQ(slow.status, status::Aborted);
}

}  // namespace
}  // namespace pellan::testing
