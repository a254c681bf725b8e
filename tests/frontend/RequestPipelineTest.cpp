/*
 * Drives the request pipeline end to end and checks each reply it sends. Every test starts the
 * shared engine and issues a token for the page origin. Requests go into HandleCommandRequest or
 * HandleAuthorizationRequest with a RecordingSink standing in for the host link, and the single
 * recorded reply is then checked. A table test pins the status, header block and body for each
 * outcome. The other tests cover several things: an issued token is bound to its origin; only
 * accepted commands refresh a session in SessionRegistry; ApplyRegistryAction records what a
 * handler asked for; a CommandExchange is processed once; and a link that throws makes the
 * handlers answer kReplyNotSent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/JsonHelpers.h"
#include "frontend/RequestEntry.h"
#include "frontend/RequestPipeline.h"
#include "frontend/SessionRegistry.h"
#include "frontend/TokenClaims.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/frontend/TokenFixture.h"

namespace pellan::testing {
namespace {

// A reply as the host link would send it: the body counted up to its first NUL.
struct SentReply {
    // True when the reply went through SendCommandResponse, false for SendAuthorizationResponse,
    // so each helper can check that the right path answered.
    bool command = false;
    std::uint32_t requestId = 0;
    std::uint32_t status = 0;
    std::string headers;
    std::string body;
    // Size of the whole body buffer, counting the bytes after the first NUL, so tests can check
    // that exactly one NUL follows the text.
    std::size_t bufferSize = 0;
};

// Keeps every reply instead of sending it. Tests create one per request, so `sent` holds only that
// request's replies.
class RecordingSink : public ReplySink {
  public:
    std::int32_t SendCommandResponse(std::uint32_t id, const WebResponse& response) override {
        // Both overrides share Record, so they differ only in the `command` flag they store.
        return Record(true, id, response);
    }
    std::int32_t SendAuthorizationResponse(std::uint32_t id, const WebResponse& response) override {
        return Record(false, id, response);
    }

    std::vector<SentReply> sent;

  private:
    std::int32_t Record(bool command, std::uint32_t id, const WebResponse& response) {
        const char* bytes = reinterpret_cast<const char*>(response.body.data());
        // strnlen is bounded by the buffer size, so a body with no NUL is read no further than its
        // end. A null data pointer counts as an empty body. For example, a buffer "{}\0" of size 3
        // gives body "{}" and bufferSize 3.
        const std::size_t length = bytes == nullptr ? 0 : strnlen(bytes, response.body.size());
        sent.push_back({command, id, response.status, response.headers,
                        std::string(bytes == nullptr ? "" : bytes, length), response.body.size()});
        // The helpers expect the handlers to return 17, which shows that a handler passes the
        // sink's result back as its own.
        return 17;
    }
};

// The six reply header lines, written out here rather than taken from the code under test.
std::string ReplyHeaders(std::string_view allowedOrigin) {
    // The replies are compared as whole strings, so the order, spelling and CRLF endings of these
    // lines must match the pipeline's exactly.
    return "Content-Type: application/json\r\n"
           "Access-Control-Allow-Headers: api-key, accept, x-jwstoken\r\n"
           "Access-Control-Allow-Methods: POST\r\n"
           "Access-Control-Allow-Origin: " +
           std::string(allowedOrigin) +
           "\r\n"
           "Cache-Control: no-cache, no-store, must-revalidate\r\n"
           "Pragma: no-cache\r\n";
}

constexpr std::string_view kKeepalive = "/quolm/security/control/keepalive";
// Each reply must carry this id back, which shows the id is passed through untouched.
constexpr std::uint32_t kRequestId = 0x1234;

// Handles in a slot no test reaches, so that the clean-up of an ended session never meets a real
// object of the engine these tests share.
constexpr EngineHandle Unused(std::uint32_t id) {
    // The slot number goes in the upper 32 bits and the id in the lower; for example,
    // Unused(0x4242) is 0xFFF000004242.
    return (EngineHandle{0xFFF0} << 32) | id;
}

class RequestPipelineTest : public ::testing::Test {
  protected:
    // ASSERT inside SetUp ends the test early. An empty signature means the token could not be
    // issued, and every test below needs a valid one.
    void SetUp() override {
        ASSERT_EQ(StartSharedEngine(), kSuccess);
        token_ = IssueToken();
        ASSERT_FALSE(token_.signature.empty());
    }

    // Sends one command and expects exactly one reply on the command path. When nothing was sent
    // it returns an empty SentReply, so the caller's field checks fail instead of reading past the
    // vector.
    SentReply Command(std::string method, std::string_view path, std::string headers,
                      std::string_view body) {
        RecordingSink sink;
        EXPECT_EQ(HandleCommandRequest(sink, kRequestId, std::move(method), std::string(path),
                                       std::move(headers), SecureBuffer(body.data(), body.size())),
                  17);
        EXPECT_EQ(sink.sent.size(), 1u);
        EXPECT_TRUE(sink.sent.empty() || sink.sent[0].command);
        return sink.sent.empty() ? SentReply{} : sink.sent[0];
    }

    // The authorization path is fixed, so only the method, headers and body vary.
    SentReply Authorization(std::string method, std::string headers, std::string_view body) {
        RecordingSink sink;
        EXPECT_EQ(
            HandleAuthorizationRequest(sink, kRequestId, std::move(method), "auth/quolm/security",
                                       std::move(headers), SecureBuffer(body.data(), body.size())),
            17);
        EXPECT_EQ(sink.sent.size(), 1u);
        EXPECT_TRUE(sink.sent.empty() || !sink.sent[0].command);
        return sink.sent.empty() ? SentReply{} : sink.sent[0];
    }

    // The session id is read from the token's decoded claims; it is the key the registry files the
    // session's handles under.
    std::string Session() const {
        const JsonPtr claims = DecodeClaims(token_.claims);
        return JsonGetString(claims.get(), kClaimSessionId);
    }

    IssuedToken token_;
};

// Runs every refusal, failure and success through the real pipeline and checks status, headers and
// body together.
TEST_F(RequestPipelineTest, EveryOutcomeHasItsStatusHeadersAndBody) {
    const std::string valid = token_.Text();
    std::string tampered = valid;
    // Changes the token's last character to one that is surely different: 'A' becomes 'B',
    // anything else becomes 'A'. This breaks the signature.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    const std::string_view page = kPageOrigin;
    const std::string_view other = kOtherOrigin;

    struct Case {
        const char* what;
        bool command;
        const char* method;
        std::string_view path;
        std::string headers;
        std::string_view body;
        std::uint32_t status;
        std::string_view allowedOrigin;  // empty: no header lines at all
        std::string_view replyBody;
    };
    // The pattern the table pins down is this. Accepted commands and preflights allow origin "*".
    // Refusals and failures name the request's own origin. A failure with no Origin sends status 0
    // with no headers and no body. An unknown or short path answers 500 with "{}". An empty or
    // non-JSON command body answers 200 with an empty body.
    const Case cases[] = {
        {"authorization preflight", false, "OPTIONS", "", HeaderBlock(page), "", 200, "*", "{}"},
        {"command preflight without token", true, "OPTIONS", kKeepalive, HeaderBlock(page), "", 200,
         "*", "{}"},
        {"command preflight with token", true, "OPTIONS", kKeepalive, HeaderBlock(page, valid), "",
         200, "*", "{}"},
        {"keepalive", true, "POST", kKeepalive, HeaderBlock(page, valid), "{}", 200, "*",
         R"({"errorCode": 0})"},
        {"keepalive without a body to parse", true, "GET", kKeepalive, HeaderBlock(page, valid), "",
         200, "*", R"({"errorCode": 0})"},
        {"no token", true, "POST", kKeepalive, HeaderBlock(page), "{}", 403, page,
         R"({"errorCode": 1000})"},
        {"empty token", true, "POST", kKeepalive, HeaderBlock(page) + "x-jwstoken:\r\n", "{}", 403,
         page, R"({"errorCode": 1000})"},
        {"token of another origin", true, "POST", kKeepalive, HeaderBlock(other, valid), "{}", 403,
         other, R"({"errorCode": 1000})"},
        {"tampered token", true, "POST", kKeepalive, HeaderBlock(page, tampered), "{}", 403, page,
         R"({"errorCode": 1000})"},
        {"dotless token", true, "POST", kKeepalive, HeaderBlock(page, "abcdef"), "{}", 403, page,
         R"({"errorCode": 1000})"},
        {"token starting with a dot", true, "POST", kKeepalive,
         HeaderBlock(page, "." + token_.claims + "." + token_.signature), "{}", 403, page,
         R"({"errorCode": 1000})"},
        {"empty command body", true, "POST", kKeepalive, HeaderBlock(page, valid), "", 200, page,
         ""},
        {"command body not JSON", true, "POST", kKeepalive, HeaderBlock(page, valid), "{", 200,
         page, ""},
        {"empty authorization body", false, "POST", "", HeaderBlock(page), "", 200, page, ""},
        {"failure without Origin", true, "POST", kKeepalive, HeaderBlock("", valid), "{}", 0, "",
         ""},
        {"empty body without Origin", false, "POST", "", HeaderBlock(""), "", 0, "", ""},
        {"three segments", true, "POST", "/quolm/security/control", HeaderBlock(page, valid), "{}",
         500, page, "{}"},
        {"unknown module", true, "POST", "/quolm/security/nothing/keepalive",
         HeaderBlock(page, valid), "{}", 500, page, "{}"},
        {"command in another case", true, "POST", "/quolm/security/control/KeepAlive",
         HeaderBlock(page, valid), "{}", 500, page, "{}"},
        {"fifth segment ignored", true, "POST", "/quolm/security/control/keepalive/more/",
         HeaderBlock(page, valid), "{}", 200, "*", R"({"errorCode": 0})"},
        {"issuing fails", false, "POST", "", HeaderBlock(page), R"({"explp": 1})", 500, page,
         R"({"errorCode": 1000})"},
    };
    for (const Case& c : cases) {
        const SentReply reply = c.command ? Command(c.method, c.path, c.headers, c.body)
                                          : Authorization(c.method, c.headers, c.body);
        // `c.what` names the failing row, because one loop checks all the cases.
        EXPECT_EQ(reply.requestId, kRequestId) << c.what;
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.headers, c.allowedOrigin.empty() ? "" : ReplyHeaders(c.allowedOrigin))
            << c.what;
        EXPECT_EQ(reply.body, c.replyBody) << c.what;
        // Status 0 is the case where no body buffer is sent at all. Every other reply is its text
        // plus one NUL; for example, "{}" gives a buffer of 3.
        if (c.status == 0) {
            EXPECT_EQ(reply.bufferSize, 0u) << c.what << ": no body at all";
        } else {
            EXPECT_EQ(reply.bufferSize, c.replyBody.size() + 1) << c.what << ": one NUL after";
        }
    }
}

// A command that reached its handler counts as accepted even when the handler fails. The pipeline
// still answers 200 with the "*" headers and leaves the failure to the body's errorCode.
TEST_F(RequestPipelineTest, AHandlersOwnFailureStillSucceedsForEveryOrigin) {
    const SentReply reply = Command("POST", "/quolm/security/securedata/getdata",
                                    HeaderBlock(kPageOrigin, token_.Text()), "{}");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.headers, ReplyHeaders("*"));
    const JsonPtr body = JsonParse(reply.body.data(), reply.body.size());
    EXPECT_NE(JsonGetInteger(body.get(), "errorCode"), 0);
}

// The authorization reply has four members, and the three token parts joined with dots form a
// token. That token is accepted for the origin it was issued to and refused with 403 for a
// different origin.
TEST_F(RequestPipelineTest, AuthorizationRepliesWithATokenThatCommandsAccept) {
    const SentReply reply = Authorization("POST", HeaderBlock(kOtherOrigin), kClaimsBody);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.headers, ReplyHeaders("*"));
    const JsonPtr body = JsonParse(reply.body.data(), reply.body.size());
    EXPECT_EQ(json_object_size(body.get()), 4u);
    EXPECT_EQ(JsonGetInteger(body.get(), "errorCode"), 0);
    const std::string token = JsonGetString(body.get(), "accessTokenHeader") + "." +
                              JsonGetString(body.get(), "accessToken") + "." +
                              JsonGetString(body.get(), "accessTokenSignature");
    EXPECT_EQ(Command("POST", kKeepalive, HeaderBlock(kOtherOrigin, token), "{}").status, 200u);
    EXPECT_EQ(Command("POST", kKeepalive, HeaderBlock(kPageOrigin, token), "{}").status, 403u);
}

// Puts a handle into the test's session, then checks which commands refresh the session between
// registry ticks.
TEST_F(RequestPipelineTest, OnlyAcceptedCommandsKeepTheSessionAlive) {
    SessionRegistry& registry = SessionRegistry::Instance();
    const std::string session = Session();
    // The handle lies in an unused slot, so when the session ends its clean-up has no real engine
    // object to touch.
    registry.AddSecureData(session, Unused(0x4242));
    registry.AdvanceTick();
    // Refused: the token is fine but the origin is not, so the session is not touched.
    EXPECT_EQ(Command("POST", kKeepalive, HeaderBlock(kOtherOrigin, token_.Text()), "{}").status,
              403u);
    // The accepted keepalive is what refreshes the session here.
    EXPECT_EQ(Command("POST", kKeepalive, HeaderBlock(kPageOrigin, token_.Text()), "{}").status,
              200u);
    registry.AdvanceTick();
    // One tick after the keepalive the data is still owned; after a second tick it is gone.
    EXPECT_TRUE(registry.OwnsSecureData(session, Unused(0x4242))) << "kept alive by the keepalive";
    registry.AdvanceTick();
    EXPECT_FALSE(registry.OwnsSecureData(session, Unused(0x4242)));
}

// Calls ApplyRegistryAction directly on a hand-built exchange, so each action and each guard is
// checked without a real handler.
TEST_F(RequestPipelineTest, TheHandlersRequestIsRecordedForTheCallersSession) {
    SessionRegistry& registry = SessionRegistry::Instance();
    const std::string session = Session();
    struct Case {
        const char* what;
        const char* method;
        bool withToken;
        RegistryAction action;
        EngineHandle handle;
        bool ownsData;
        bool ownsTransport;
    };
    const Case cases[] = {
        {"add data", "POST", true, RegistryAction::AddSecureData, Unused(11), true, false},
        {"add transport", "POST", true, RegistryAction::AddTransport, Unused(12), false, true},
        {"remove data", "POST", true, RegistryAction::RemoveSecureData, Unused(13), false, false},
        {"remove transport", "POST", true, RegistryAction::RemoveTransport, Unused(14), false,
         false},
        {"none", "POST", true, RegistryAction::None, Unused(15), false, false},
        {"value out of range", "POST", true, static_cast<RegistryAction>(9), Unused(16), false,
         false},
        {"preflight", "OPTIONS", true, RegistryAction::AddSecureData, Unused(17), false, false},
        {"no token", "POST", false, RegistryAction::AddSecureData, Unused(18), false, false},
    };
    // Each case uses its own handle. The expected ownership therefore reflects only that case's
    // action.
    for (const Case& c : cases) {
        // What a remove must take away is there before it.
        registry.AddSecureData(session, Unused(13));
        // The transport to be removed is added before each case, just as the data is.
        registry.AddTransport(session, Unused(14));
        // The header block has no token. The session comes only from the token parsed into
        // exchange.token, so the "no token" case has no session to record anything for.
        CommandExchange exchange(c.method, std::string(kKeepalive), HeaderBlock(kPageOrigin),
                                 SecureBuffer());
        if (c.withToken) {
            ASSERT_EQ(ParseAccessToken(token_.Text(), exchange.token), kSuccess);
        }
        // Action 9 is outside the enum's values and must change nothing. OPTIONS and the missing
        // token must stop even a valid AddSecureData from being recorded.
        exchange.action = c.action;
        exchange.actionHandle = c.handle;
        ApplyRegistryAction(exchange);
        EXPECT_EQ(registry.OwnsSecureData(session, c.handle), c.ownsData) << c.what;
        EXPECT_EQ(registry.OwnsTransport(session, c.handle), c.ownsTransport) << c.what;
    }
}

// Runs one exchange through ProcessExchange twice. Both runs return 0. The first run produces the
// accepted "*" headers; the second rewrites the response with the page origin in its headers, the
// pattern the table shows for refusals.
TEST_F(RequestPipelineTest, AnExchangeIsProcessedOnce) {
    CommandExchange exchange("POST", std::string(kKeepalive),
                             HeaderBlock(kPageOrigin, token_.Text()), SecureBuffer("{}", 2));
    EXPECT_EQ(ProcessExchange(exchange), 0);
    EXPECT_EQ(exchange.response.headers, ReplyHeaders("*"));
    EXPECT_EQ(ProcessExchange(exchange), 0);
    EXPECT_EQ(exchange.response.status, 200u);
    EXPECT_EQ(exchange.response.headers, ReplyHeaders(kPageOrigin)) << "refused the second time";
}

// Both handlers must catch the link's exception and answer kReplyNotSent instead of letting it
// escape.
TEST_F(RequestPipelineTest, AReplyThatCannotBeSentEndsNothing) {
    class GoneLink : public ReplySink {
      public:
        std::int32_t SendCommandResponse(std::uint32_t, const WebResponse&) override {
            throw std::runtime_error("CP interface was not initialized");
        }
        std::int32_t SendAuthorizationResponse(std::uint32_t, const WebResponse&) override {
            throw std::runtime_error("CP interface was not initialized");
        }
    } link;
    EXPECT_EQ(HandleCommandRequest(link, 1, "POST", std::string(kKeepalive),
                                   HeaderBlock(kPageOrigin, token_.Text()), SecureBuffer("{}", 2)),
              kReplyNotSent);
    EXPECT_EQ(HandleAuthorizationRequest(link, 2, "POST", "auth/quolm/security",
                                         HeaderBlock(kPageOrigin), SecureBuffer("{}", 2)),
              kReplyNotSent);
}

}  // namespace
}  // namespace pellan::testing
