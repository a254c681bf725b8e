/*
 * Tests the securetransport commands against a local TLS test server trusted through TrustedPki.
 * Opening a transport gives a handle registered to the page's session. seturl, setmethod and
 * setheaders change the request, and sendrequest sends it with protected values placed into the
 * JSON body at the given paths. The server records each request it receives, so tests can check
 * what actually went out. SendInFlightTest keeps a send open on another thread so that abort and
 * destroy can end it from separate requests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "frontend/SessionRegistry.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/frontend/PageClient.h"
#include "tests/frontend/TransportPki.h"
#include "tests/support/tls/TlsTestServer.h"

namespace pellan::testing {
namespace {

using namespace std::chrono_literals;
using testtls::HttpResponse;
using testtls::TlsTestServer;

constexpr std::string_view kTransport = "securetransport";
constexpr json_int_t kGet = 0;
// The server sees kPost arrive as "POST".
constexpr json_int_t kPost = 1;

// serverKey is left empty. A timeout of 0 is refused with 22.
std::string OpenBody(const std::string& url, json_int_t method = kGet, json_int_t timeout = 20000) {
    return Pack("{s:s, s:s, s:I, s:I}", "url", url.c_str(), "serverKey", "", "method", method,
                "timeout", timeout);
}
// requestFormat is always 1. An empty descriptor string places no protected values.
std::string SendBody(EngineHandle handle, const std::string& body = "{}",
                     const std::string& descriptors = "") {
    return Pack("{s:I, s:s, s:I, s:s}", "instanceID", static_cast<json_int_t>(handle),
                "requestBody", body.c_str(), "requestFormat", json_int_t{1},
                "secureDataDescriptors", descriptors.c_str());
}
std::string Instance(EngineHandle handle) {
    return Pack("{s:I}", "instanceID", static_cast<json_int_t>(handle));
}

class SecureTransportCommandsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(StartSharedEngine(), kSuccess);
        // The token signer's first use (its key, the machine probe) comes before anything else:
        // in the other order ThreadSanitizer (GCC 12) reports the probe value's memory as freed,
        // which AddressSanitizer does not confirm.
        IssueToken();
        TrustedPki();
    }

    PageClient page_;
    // The server trusts the chain from TrustedPki, which the suite setup has already created.
    TlsTestServer server_{TrustedPki().trusted};
};

// Opens a transport to one URL and changes its URL, method and headers. It then sends with a
// protected value placed into the body and checks both the reply and what the server received.
TEST_F(SecureTransportCommandsTest, ASessionSendsWithProtectedValuesPlaced) {
    server_.SetResponse({HttpResponse(201, "Created", {"X-Answer: yes"}, R"({"ok":true})")});
    const EngineHandle secret =
        page_.Create("securedata", "createfromdata", Text(NewValueRequest("pässword")));
    const EngineHandle session = page_.Create(kTransport, "open", OpenBody(server_.Url("/first")));
    ASSERT_NE(session, 0u);
    EXPECT_TRUE(SessionRegistry::Instance().OwnsTransport(page_.Session(), session));

    const std::string url = server_.Url("/api");
    EXPECT_EQ(page_.Code(kTransport, "seturl",
                         Pack("{s:I, s:s, s:s}", "instanceID", static_cast<json_int_t>(session),
                              "url", url.c_str(), "serverKey", "")),
              0);
    EXPECT_EQ(page_.Code(kTransport, "setmethod",
                         Pack("{s:I, s:I}", "instanceID", static_cast<json_int_t>(session),
                              "method", kPost)),
              0);
    EXPECT_EQ(page_.Code(kTransport, "setheaders",
                         Pack("{s:I, s:s}", "instanceID", static_cast<json_int_t>(session),
                              "headers", R"({"X-Page":"yes"})")),
              0);
    // The descriptor names the value's handle and the dotted path where the value goes; the result
    // is checked at "auth.password" below.
    const std::string descriptors =
        R"([{"InstanceID":)" + std::to_string(secret) + R"(,"Path":"auth.password"}])";
    const JsonPtr reply = page_.Call(kTransport, "sendrequest",
                                     SendBody(session, R"({"auth":{"user":"me"}})", descriptors));
    ASSERT_EQ(ErrorCodeOf(reply), 0) << Text(reply);
    // "code" is a member of its own in the reply, checked separately from errorCode.
    EXPECT_EQ(json_integer_value(json_object_get(reply.get(), "code")), 0);
    EXPECT_EQ(json_integer_value(json_object_get(reply.get(), "responseHttpStatus")), 201);
    EXPECT_STREQ(json_string_value(json_object_get(reply.get(), "responseBody")), R"({"ok":true})");
    const std::string header = json_string_value(json_object_get(reply.get(), "responseHeader"));
    EXPECT_NE(header.find("X-Answer: yes"), std::string::npos) << header;

    const auto requests = server_.Requests();
    // Exactly one request reached the server, and its target is "/api" rather than "/first": open
    // and the set commands sent nothing.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api");
    EXPECT_EQ(requests[0].Header("X-Page"), "yes");
    const JsonPtr sent = JsonParse(requests[0].body.data(), requests[0].body.size());
    const json_t* auth = json_object_get(sent.get(), "auth");
    // The protected text arrives with its non-ASCII character intact, and the page's own member
    // "user" is kept next to it.
    EXPECT_STREQ(json_string_value(json_object_get(auth, "password")), "pässword");
    EXPECT_STREQ(json_string_value(json_object_get(auth, "user")), "me");
}

// A 204 with no content must give responseBody as an empty string rather than leaving the member
// out.
TEST_F(SecureTransportCommandsTest, AnEmptyResponseBodyIsAnEmptyString) {
    server_.SetResponse({HttpResponse(204, "No Content", {}, "")});
    const EngineHandle session = page_.Create(kTransport, "open", OpenBody(server_.Url()));
    const JsonPtr reply = page_.Call(kTransport, "sendrequest", SendBody(session));
    ASSERT_EQ(ErrorCodeOf(reply), 0) << Text(reply);
    EXPECT_STREQ(json_string_value(json_object_get(reply.get(), "responseBody")), "");
    EXPECT_EQ(json_integer_value(json_object_get(reply.get(), "responseHttpStatus")), 204);
}

TEST_F(SecureTransportCommandsTest, OpenRefusesBadArguments) {
    const std::string url = server_.Url();
    struct Case {
        const char* what;
        std::string body;
        std::int64_t code;
    };
    // The codes are: 22 for timeout 0, 30 for method 6, 29 for a URL that is not https, and 1000
    // for a missing serverKey.
    const Case cases[] = {
        {"timeout 0", OpenBody(url, kGet, 0), 22},
        {"method 6", OpenBody(url, 6), 30},
        {"plain http", OpenBody("http://127.0.0.1:1/"), 29},
        {"no serverKey",
         Pack("{s:s, s:I, s:I}", "url", url.c_str(), "method", kGet, "timeout", json_int_t{1000}),
         1000},
    };
    for (const Case& c : cases) {
        const JsonPtr reply = page_.Call(kTransport, "open", c.body);
        EXPECT_EQ(ErrorCodeOf(reply), c.code) << c.what;
        // A refused open must not hand out a handle.
        EXPECT_EQ(json_object_get(reply.get(), "instanceID"), nullptr) << c.what;
    }
}

// Every command another session sends about this transport answers 9, and none of them reaches the
// server. The owner can still send afterwards.
TEST_F(SecureTransportCommandsTest, AnotherSessionsTransportIsRefused) {
    const EngineHandle session = page_.Create(kTransport, "open", OpenBody(server_.Url()));
    const PageClient other;
    EXPECT_EQ(other.Code(kTransport, "sendrequest", SendBody(session)), 9);
    EXPECT_EQ(other.Code(kTransport, "setmethod",
                         Pack("{s:I, s:I}", "instanceID", static_cast<json_int_t>(session),
                              "method", kPost)),
              9);
    EXPECT_EQ(other.Code(kTransport, "abort", Instance(session)), 9);
    EXPECT_EQ(other.Code(kTransport, "destroy", Instance(session)), 9);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(page_.Code(kTransport, "sendrequest", SendBody(session)), 0);
}

// A send that the server holds for a minute, run as a request of its own on another thread.
class SendInFlightTest : public SecureTransportCommandsTest {
  protected:
    // The server holds its reply for 60 s, and the transport is opened with timeout 60000. The
    // test waits until the server has received the request, so the abort or destroy that follows
    // meets a send that is still in flight.
    void SetUp() override {
        server_.SetResponse({HttpResponse(200, "OK", {}, R"({"late":true})"), 60s});
        session_ = page_.Create(kTransport, "open", OpenBody(server_.Url(), kPost, 60000));
        ASSERT_NE(session_, 0u);
        sender_ = std::thread(
            [this] { reply_ = page_.Call(kTransport, "sendrequest", SendBody(session_)); });
        ASSERT_TRUE(server_.WaitForRequests(1, 20s));
    }
    // If the test body never joined, an abort ends the held send so the join does not wait a
    // minute. A std::thread that is still joinable when destroyed would call std::terminate.
    void TearDown() override {
        if (sender_.joinable()) {
            AbortSend();
            sender_.join();
        }
    }
    // The code is not checked here, because tear-down only needs the send to end.
    void AbortSend() { page_.Code(kTransport, "abort", Instance(session_)); }

    EngineHandle session_ = 0;
    std::thread sender_;
    // Written by the sender thread; the tests read it only after join.
    JsonPtr reply_;
};

TEST_F(SendInFlightTest, AbortFromAnotherRequestEndsTheSend) {
    // The abort answers 0, and the held send then answers 36.
    EXPECT_EQ(page_.Code(kTransport, "abort", Instance(session_)), 0);
    sender_.join();
    EXPECT_EQ(Text(reply_), R"({"errorCode": 36})");

    server_.SetResponse({HttpResponse(200, "OK", {}, R"({"fast":true})")});
    // After the abort, the same transport sends again and gets the new, immediate reply.
    const JsonPtr again = page_.Call(kTransport, "sendrequest", SendBody(session_));
    EXPECT_EQ(ErrorCodeOf(again), 0);
    EXPECT_STREQ(json_string_value(json_object_get(again.get(), "responseBody")),
                 R"({"fast":true})");
}

TEST_F(SendInFlightTest, DestroyFromAnotherRequestEndsTheSendAndTheHandle) {
    // A destroy also ends the held send with 36. It takes the handle out of the session, so a
    // later send answers 9.
    EXPECT_EQ(page_.Code(kTransport, "destroy", Instance(session_)), 0);
    sender_.join();
    EXPECT_EQ(Text(reply_), R"({"errorCode": 36})");
    EXPECT_FALSE(SessionRegistry::Instance().OwnsTransport(page_.Session(), session_));
    EXPECT_EQ(page_.Code(kTransport, "sendrequest", SendBody(session_)), 9);
}

}  // namespace
}  // namespace pellan::testing
