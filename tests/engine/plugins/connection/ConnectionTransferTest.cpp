/*
 * Drives a connection provider against a local TLS test server and checks both what the server
 * receives and what the caller gets back. The checks cover response typing, per-method bodies, the
 * header-block and body size limits, timeouts, redirects, header lifetimes, argument misuse and
 * public-key pinning. Every send goes through the fixture's NewConnection and then its Send, which
 * holds the engine lock around ConnectionProvider::Send. TransferTest builds one server with the
 * authority-issued identity for each test. PinningTest builds its own trusted and self-signed
 * servers inside the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/plugins/connection/ConnectionProvider.h"
#include "engine/plugins/connection/ConnectionResponse.h"
#include "tests/engine/plugins/connection/TransferFixture.h"

namespace pellan {
namespace {

using namespace std::chrono_literals;
using test::Header;
using test::StubBody;
using testtls::HttpResponse;
using testtls::TestResponse;
using testtls::TlsTestServer;

// Each test gets a fresh server whose certificate comes from the fixture's authority, which is the
// only authority the trust folder holds, so chain checks pass without pinning.
class TransferTest : public test::TransferFixture {
  protected:
    void SetUp() override {
        TransferFixture::SetUp();
        // Created after the base SetUp, so this test's data directory is already configured before
        // the server exists.
        server_ = std::make_unique<TlsTestServer>(Pki().trusted);
    }
    void TearDown() override {
        // Must run before the base TearDown removes the data directory. PinFilesLeft returns an
        // empty list when temp_certs is missing, so a later check would pass whatever happened.
        EXPECT_TRUE(PinFilesLeft().empty());
        server_.reset();
        TransferFixture::TearDown();
    }

    // One send of body to the trusted server with a fresh connection.
    EngineStatus SendOnce(std::uint32_t method, std::string_view text,
                          std::unique_ptr<ConnectionResponse>& response,
                          std::uint32_t timeoutMs = 20000) {
        // NewConnection records a failed Initialise as a test failure but still returns the
        // connection, so Send is reached either way.
        ConnectionProviderPtr connection = NewConnection(server_->Url("/api"), method, timeoutMs);
        StubBody body(text);
        // Send runs synchronously, so the stack-local body only has to outlive this call.
        return Send(*connection, body, response);
    }

    std::unique_ptr<TlsTestServer> server_;
};

TEST_F(TransferTest, DeliversJsonObjectsAsJsonAndEverythingElseAsRawText) {
    // Only the object body yields a JsonConnectionResponse. The array, the HTML and the empty body
    // all come back as the base type with their raw text, and only the empty one reports no body.
    const struct {
        const char* body;
        bool json;
        bool hasBody;
    } cases[] = {
        {R"({"result":"ok"})", true, true},
        {"[1,2,3]", false, true},
        {"<html>hello</html>", false, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The unusual status and custom header give the checks something that cannot come from a
        // default reply.
        server_->SetResponse({HttpResponse(201, "Created", {"X-Answer: yes"}, c.body)});
        std::unique_ptr<ConnectionResponse> response;
        ASSERT_EQ(SendOnce(method::Get, "", response), kSuccess);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->HttpStatus(), 201u);
        EXPECT_EQ(dynamic_cast<JsonConnectionResponse*>(response.get()) != nullptr, c.json);
        EXPECT_EQ(response->HasBody(), c.hasBody);
        EXPECT_EQ(response->BodyText(), c.body);
        // rfind with position 0 is a starts-with test: the status line must open HeaderText, not
        // merely appear somewhere in it.
        EXPECT_EQ(response->HeaderText().rfind("HTTP/1.1 201 Created\r\n", 0), 0u);
        EXPECT_NE(response->HeaderText().find("X-Answer: yes\r\n"), std::string::npos);
    }
}

TEST_F(TransferTest, SendsEachMethodWithOrWithoutItsBody) {
    const struct {
        std::uint32_t method;
        const char* body;
        const char* sentMethod;
    } cases[] = {
        {method::Get, "", "GET"},
        {method::Get, "q=1", "GET"},
        {method::Post, R"({"a":1})", "POST"},
        {method::Post, "", "POST"},
        {method::Put, "put-body", "PUT"},
        {method::Delete, "", "DELETE"},
        {method::Options, "", "OPTIONS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sentMethod) + " '" + c.body + "'");
        // The server keeps every request for the whole test, so each iteration compares against
        // the count taken before its own send.
        const std::size_t before = server_->Requests().size();
        std::unique_ptr<ConnectionResponse> response;
        ASSERT_EQ(SendOnce(c.method, c.body, response), kSuccess);
        const std::vector<testtls::ReceivedRequest> requests = server_->Requests();
        ASSERT_EQ(requests.size(), before + 1);
        const testtls::ReceivedRequest& sent = requests.back();
        EXPECT_EQ(sent.method, c.sentMethod);
        EXPECT_EQ(sent.target, "/api");
        EXPECT_EQ(sent.body, c.body);
        // Content-Length is checked for every non-empty body, for example "q=1" gives "3". Among
        // the empty ones, only GET is required to omit it; for empty POST, DELETE and OPTIONS its
        // presence is not checked.
        if (*c.body != '\0') {
            EXPECT_EQ(sent.Header("Content-Length"), std::to_string(std::string(c.body).size()));
        } else if (c.method == method::Get) {
            EXPECT_FALSE(sent.Header("Content-Length").has_value());
        }
    }
}

// Success within the 3000 ms timeout shows the client ends the HEAD exchange at the header block
// instead of waiting for the 50 announced bytes.
TEST_F(TransferTest, HeadDoesNotWaitForTheBodyItsAnswerAnnounces) {
    // The answer names a length but carries nothing, and the server keeps the line open.
    server_->SetResponse({"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", 0ms, 15s});
    std::unique_ptr<ConnectionResponse> response;
    ASSERT_EQ(SendOnce(method::Head, "", response, 3000), kSuccess);
    EXPECT_EQ(server_->Requests().back().method, "HEAD");
    EXPECT_FALSE(response->HasBody());
}

TEST_F(TransferTest, UnknownMethodFailsWithoutSending) {
    // Initialise accepts method 6, since NewConnection expects kSuccess; the rejection only comes
    // at send time.
    ConnectionProviderPtr connection = NewConnection(server_->Url(), 6);
    const HeaderEntry session = Header("X-Session", "kept");
    ASSERT_EQ(connection->AddHeader(&session), kSuccess);
    StubBody body("data");
    body.AddOnceHeader("X-Once", "gone");
    std::unique_ptr<ConnectionResponse> response;
    // The InvalidMethod result comes with no response and no request on the wire.
    EXPECT_EQ(Send(*connection, body, response), status::InvalidMethod);
    EXPECT_EQ(response, nullptr);
    EXPECT_TRUE(server_->Requests().empty());
    // The session header list is unchanged by the failed send; the once header lived on the body,
    // not the connection.
    ASSERT_EQ(connection->Headers().size(), 1u);
    EXPECT_EQ(connection->Headers()[0].name, "X-Session");
}

// A 302 is handed back as the final answer, and the single recorded request shows that the
// Location target was never fetched.
TEST_F(TransferTest, DeliversRedirectsWithoutFollowingThem) {
    server_->SetResponse(
        {HttpResponse(302, "Found", {"Location: " + server_->Url("/elsewhere")}, "")});
    std::unique_ptr<ConnectionResponse> response;
    ASSERT_EQ(SendOnce(method::Get, "", response), kSuccess);
    EXPECT_EQ(response->HttpStatus(), 302u);
    EXPECT_NE(response->HeaderText().find("Location: " + server_->Url("/elsewhere")),
              std::string::npos);
    EXPECT_EQ(server_->Requests().size(), 1u);
}

// The limit counts the whole header block, status line and final blank line included: 32767 bytes
// is accepted and 32768 fails with TransferFailed and no response.
TEST_F(TransferTest, HeaderBlocksMustStayBelow32768Bytes) {
    for (const std::size_t total : {std::size_t{32767}, std::size_t{32768}}) {
        SCOPED_TRACE(total);
        const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Fill: ";
        const std::string end = "\r\n\r\n";
        // The start is 17 + 19 + 8 = 44 bytes and the end is 4, so for 32767 the filler is 32767 -
        // 48 = 32719 'f' characters.
        const std::string head = start + std::string(total - start.size() - end.size(), 'f') + end;
        ASSERT_EQ(head.size(), total);
        // The two-byte body matches the declared Content-Length, so only the header size decides
        // the outcome.
        server_->SetResponse({head + "{}"});
        std::unique_ptr<ConnectionResponse> response;
        const EngineStatus status = SendOnce(method::Get, "", response);
        if (total < 32768) {
            ASSERT_EQ(status, kSuccess);
            EXPECT_EQ(response->HeaderText(), head);
        } else {
            EXPECT_EQ(status, status::TransferFailed);
            EXPECT_EQ(response, nullptr);
        }
    }
}

TEST_F(TransferTest, ResponseBodiesPastTheLimitAreRefusedWhileArriving) {
    // One byte over kMaxResponseBodyLength is enough for StringTooLong. The 60-second timeout
    // keeps a slow transfer of the large body from turning into a Timeout instead.
    server_->SetResponse(
        {HttpResponse(200, "OK", {}, std::string(kMaxResponseBodyLength + 1, 'x'))});
    std::unique_ptr<ConnectionResponse> response;
    EXPECT_EQ(SendOnce(method::Get, "", response, 60000), status::StringTooLong);
    EXPECT_EQ(response, nullptr);
}

TEST_F(TransferTest, UnreachableHostsAndSlowServersFailWithTheirOwnStatuses) {
    std::unique_ptr<ConnectionResponse> response;
    ConnectionProviderPtr refused =
        NewConnection("https://127.0.0.1:" + std::to_string(testtls::UnusedLoopbackPort()) + "/");
    StubBody body;
    EXPECT_EQ(Send(*refused, body, response), status::ConnectFailed);

    // 999 ms gives libcurl one second.
    server_->SetResponse({HttpResponse(200, "OK", {}, "{}"), 10s});
    EXPECT_EQ(SendOnce(method::Get, "", response, 999), status::Timeout);
    EXPECT_EQ(response, nullptr);
}

TEST_F(TransferTest, OnlyHttpsIsSpoken) {
    std::string url = server_->Url();
    // Replaces the first five characters, "https", with "http". This relies on Url() beginning
    // with the https scheme.
    url.replace(0, 5, "http");
    ConnectionProviderPtr connection = NewConnection(url);
    StubBody body;
    std::unique_ptr<ConnectionResponse> response;
    // The plain-HTTP URL is accepted by Initialise but refused at send, and the empty request list
    // shows that nothing reached the server.
    EXPECT_EQ(Send(*connection, body, response), status::TransferFailed);
    EXPECT_TRUE(server_->Requests().empty());
}

// Session headers added through AddHeader go on every request. A body header carries its "once"
// flag and applies to one request only. It displaces a session header of the same name: the second
// request shows that the session X-Replaced is gone for good.
TEST_F(TransferTest, DescriptorHeadersLastOneRequestAndReplaceSessionHeadersOfTheSameName) {
    ConnectionProviderPtr connection = NewConnection(server_->Url());
    for (const HeaderEntry& entry :
         {Header("X-Session", "s"), Header("X-Replaced", "from-session")}) {
        ASSERT_EQ(connection->AddHeader(&entry), kSuccess);
    }
    StubBody first;
    first.AddOnceHeader("X-Replaced", "from-descriptor");
    first.AddOnceHeader("X-Once", "o");
    server_->SetResponse({HttpResponse(200, "OK", {"X-Reply: first"}, "{}")});
    std::unique_ptr<ConnectionResponse> response;
    ASSERT_EQ(Send(*connection, first, response), kSuccess);

    server_->SetResponse({HttpResponse(200, "OK", {"X-Reply: second"}, "{}")});
    StubBody second;
    std::unique_ptr<ConnectionResponse> secondResponse;
    ASSERT_EQ(Send(*connection, second, secondResponse), kSuccess);

    const std::vector<testtls::ReceivedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("X-Session"), "s");
    // A count of one shows the descriptor value replaced the session one instead of both being
    // sent.
    EXPECT_EQ(requests[0].HeaderCount("X-Replaced"), 1u);
    EXPECT_EQ(requests[0].Header("X-Replaced"), "from-descriptor");
    EXPECT_EQ(requests[0].Header("X-Once"), "o");
    EXPECT_EQ(requests[1].Header("X-Session"), "s");
    EXPECT_FALSE(requests[1].Header("X-Replaced").has_value());
    EXPECT_FALSE(requests[1].Header("X-Once").has_value());

    // Each response carries only its own header text.
    EXPECT_NE(response->HeaderText().find("X-Reply: first"), std::string::npos);
    // Header text from the first reply must not leak into the second response, even though both
    // use the same connection.
    EXPECT_EQ(secondResponse->HeaderText().find("X-Reply: first"), std::string::npos);
    EXPECT_NE(secondResponse->HeaderText().find("X-Reply: second"), std::string::npos);
}

TEST_F(TransferTest, MisuseIsReportedBeforeAnythingIsSent) {
    ConnectionFactory factory;
    // This connection was never initialised, and Send reports TransferFailed for it.
    ConnectionProviderPtr uninitialised(factory.CreateConnection());
    StubBody body;
    std::unique_ptr<ConnectionResponse> response;
    EXPECT_EQ(Send(*uninitialised, body, response), status::TransferFailed);

    ConnectionProviderPtr connection = NewConnection(server_->Url());
    // The lock is taken by hand here because the fixture's Send cannot pass a null body or a null
    // response holder.
    EngineLockGuard guard(Engine().lock);
    EngineStatus status = 0xDEAD;
    connection->Send(status, nullptr, &response);
    EXPECT_EQ(status, status::GeneralFailure);
    connection->Send(status, &body, nullptr);
    EXPECT_EQ(status, status::GeneralFailure);
    // Neither null-argument call produced a request.
    EXPECT_TRUE(server_->Requests().empty());
}

// Which server, which key, which mode, and what comes of it.
struct PinCase {
    // Used as the SCOPED_TRACE label.
    const char* name;
    bool selfSignedServer;
    // Selects what SetServerKey receives: nothing, the public key of the server being contacted,
    // or an unrelated key.
    enum { NoKey, ServerKey, StrangerKey } key;
    // Passed to the request body, which carries the pinning mode for the send.
    PinningMode mode;
    EngineStatus expected;
};

// No shared server; each pinning test starts the servers it needs.
class PinningTest : public test::TransferFixture {};

// PinOnly accepts a self-signed server when its key matches. PinAndVerify also demands a valid
// chain, so the self-signed server fails even with its own key. With no pinning, the self-signed
// server fails on its chain. Asking for PinOnly with no key set fails.
TEST_F(PinningTest, ChecksTheServerKeyAndTheChainAsTheModeAsks) {
    TlsTestServer trustedServer(Pki().trusted);
    TlsTestServer selfSignedServer(Pki().selfSigned);
    const PinCase cases[] = {
        {"self-signed, its key, pin only", true, PinCase::ServerKey, PinningMode::PinOnly,
         kSuccess},
        {"self-signed, its key, pin and verify", true, PinCase::ServerKey,
         PinningMode::PinAndVerify, status::TlsFailed},
        {"self-signed, other key, pin only", true, PinCase::StrangerKey, PinningMode::PinOnly,
         status::TlsFailed},
        {"self-signed, other key, pin and verify", true, PinCase::StrangerKey,
         PinningMode::PinAndVerify, status::TlsFailed},
        {"self-signed, no key", true, PinCase::NoKey, PinningMode::None, status::TlsFailed},
        {"trusted, no key", false, PinCase::NoKey, PinningMode::None, kSuccess},
        {"trusted, its key, pin and verify", false, PinCase::ServerKey, PinningMode::PinAndVerify,
         kSuccess},
        {"trusted, other key, pin and verify", false, PinCase::StrangerKey,
         PinningMode::PinAndVerify, status::TlsFailed},
        {"pin asked for without a key", false, PinCase::NoKey, PinningMode::PinOnly,
         status::TlsFailed},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The server and its identity are chosen together, so ServerKey always names the key of
        // the server actually contacted.
        const TlsTestServer& server = c.selfSignedServer ? selfSignedServer : trustedServer;
        const testtls::ServerIdentity& identity =
            c.selfSignedServer ? Pki().selfSigned : Pki().trusted;
        ConnectionProviderPtr connection = NewConnection(server.Url());
        if (c.key != PinCase::NoKey) {
            const std::string pem = c.key == PinCase::ServerKey ? identity.PublicKeyPem()
                                                                : Pki().stranger.PublicKeyPem();
            EngineStatus status = 0xDEAD;
            // SetServerKey takes the key as PEM text, and here it must accept both the matching
            // key and the stranger key.
            connection->SetServerKey(status, pem.c_str());
            ASSERT_EQ(status, kSuccess);
        }
        StubBody body("", c.mode);
        std::unique_ptr<ConnectionResponse> response;
        EXPECT_EQ(Send(*connection, body, response), c.expected);
        // A response object appears exactly when the send succeeds.
        EXPECT_EQ(response != nullptr, c.expected == kSuccess);
        // Checked on every case, so pinned-key files must be gone after failed sends as well as
        // successful ones.
        EXPECT_TRUE(PinFilesLeft().empty());
    }
}

TEST_F(PinningTest, ThePinnedKeyFileHoldsTheKeyOnlyWhileItsSendRuns) {
    TlsTestServer server(Pki().selfSigned);
    // A slow answer leaves time to look at the file during the send.
    server.SetResponse({HttpResponse(200, "OK", {}, "{}"), 1500ms});
    ConnectionProviderPtr connection = NewConnection(server.Url());
    const std::string pem = Pki().selfSigned.PublicKeyPem();
    EngineStatus status = 0xDEAD;
    connection->SetServerKey(status, pem.c_str());
    ASSERT_EQ(status, kSuccess);

    std::vector<std::string> seen;
    std::string content;
    // The watcher inspects the data directory while the main thread is blocked in Send.
    std::thread watcher([&] {
        // If no request arrives within 10 s, seen stays empty and the size assertion below fails.
        if (server.WaitForRequests(1, 10s)) {
            seen = PinFilesLeft();
            if (seen.size() == 1) {
                // The file found during the send is read for comparison with the PEM text passed
                // to SetServerKey.
                content = test::TransferFixture::ReadFile(dataDirectory() / "temp_certs" / seen[0]);
            }
        }
    });
    StubBody body("", PinningMode::PinOnly);
    std::unique_ptr<ConnectionResponse> response;
    EXPECT_EQ(Send(*connection, body, response), kSuccess);
    // The lambda writes seen and content by reference, so they are only read after the join.
    watcher.join();
    ASSERT_EQ(seen.size(), 1u);
    // The single file during the send carries this name suffix, and afterwards none remain.
    EXPECT_TRUE(seen[0].ends_with("_server_ssl_cert.der"));
    EXPECT_EQ(content, pem);
    EXPECT_TRUE(PinFilesLeft().empty());
}

}  // namespace
}  // namespace pellan
