/*
 * Checks the transport entry points up to the point of network work. It covers the order in which
 * SecureTransportOpen and the per-session calls reject bad arguments, how session handles are
 * numbered and retired, and when a session's response header and body can be read. Argument checks
 * run as tables of named calls through ExpectAll. The response tests use a local TLS test server
 * issued by the fixture's trusted authority.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/transport/TransportFixture.h"

namespace pellan::testing {
namespace {

using testtls::HttpResponse;
using testtls::TlsTestServer;

// A named call and the status it must return; the name is streamed into the failure message.
struct CheckCase {
    const char* name;
    std::function<EngineStatus()> call;
    EngineStatus expected;
};

// Runs every case even after one fails, so a single run reports each check that comes in the wrong
// order.
void ExpectAll(const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
}

TEST_F(TransportTest, OpenChecksItsArgumentsInOrder) {
    // The lambdas capture nothing, so the values they use are static locals, and out is shared by
    // every case.
    static EngineHandle out = 0;
    static const std::string url = "https://127.0.0.1/";
    static const std::string longUrl = "https://" + std::string(0x4001 - 8, 'h');
    static const std::string longestUrl = "https://" + std::string(0x4000 - 8, 'h');
    // A 0x10001-character key gives StringTooLong rather than InvalidServerKey, so the key's
    // length is checked before it is parsed as PEM.
    static const std::string longKey(0x10001, 'k');
    // Cases pair the argument under test with a later bad one, so the status returned shows which
    // check runs first. For example, method 6 with timeout 0 gives InvalidMethod.
    ExpectAll({
        {"null url before a bad method",
         [] { return SecureTransportOpen(nullptr, nullptr, 6, 0, nullptr); }, status::InvalidUrl},
        {"long url before a bad method",
         [] { return SecureTransportOpen(longUrl.c_str(), nullptr, 6, 0, nullptr); },
         status::StringTooLong},
        {"method 6 before timeout 0",
         [] { return SecureTransportOpen(url.c_str(), nullptr, 6, 0, nullptr); },
         status::InvalidMethod},
        {"timeout 0 before a null output",
         [] { return SecureTransportOpen(url.c_str(), nullptr, 5, 0, nullptr); },
         status::InvalidTimeout},
        {"timeout 120001",
         [] { return SecureTransportOpen(url.c_str(), nullptr, 0, 120001, &out); },
         status::InvalidTimeout},
        {"null output", [] { return SecureTransportOpen(url.c_str(), nullptr, 0, 1, nullptr); },
         status::NullArgument},
        {"plain http",
         [] { return SecureTransportOpen("http://127.0.0.1/", nullptr, 0, 1000, &out); },
         status::InvalidUrl},
        {"key not PEM", [] { return SecureTransportOpen(url.c_str(), "not a key", 0, 1000, &out); },
         status::InvalidServerKey},
        {"key too long",
         [] { return SecureTransportOpen(url.c_str(), longKey.c_str(), 0, 1000, &out); },
         status::StringTooLong},
    });
    // No refused call wrote a handle to out.
    EXPECT_EQ(out, 0u);

    // The limits themselves pass; an upper-case scheme too; an empty key sets none.
    EXPECT_NE(Open(longestUrl, nullptr, 5, 120000), 0u);
    EXPECT_NE(Open("HTTPS://127.0.0.1/", "", 0, 1), 0u);
}

TEST_F(TransportTest, OtherEntryPointsCheckArgumentsBeforeTheHandle) {
    static EngineHandle value = 0;
    // A live protected value, used below to show that a value handle is not taken as a session and
    // is left intact.
    value = MakeValue("v");
    static char buffer[16];
    static std::uint32_t word = 0;
    static const std::string longUrl = "https://" + std::string(0x4001 - 8, 'h');
    static const std::string longHeaders(0x8001, ' ');
    static const std::string longDescriptors(0x2001, ' ');
    // No session has this handle, so reaching the handle lookup gives InvalidHandle. Any other
    // status proves an argument check ran first.
    constexpr EngineHandle kNoSession = 0x1234;
    ExpectAll({
        {"seturl null url", [] { return SecureTransportSetURL(kNoSession, nullptr, nullptr); },
         status::InvalidUrl},
        {"seturl long url",
         [] { return SecureTransportSetURL(kNoSession, longUrl.c_str(), nullptr); },
         status::StringTooLong},
        {"seturl handle", [] { return SecureTransportSetURL(kNoSession, "https://a/", nullptr); },
         status::InvalidHandle},
        {"setmethod 6", [] { return SecureTransportSetMethod(kNoSession, 6); },
         status::InvalidMethod},
        {"setmethod handle", [] { return SecureTransportSetMethod(kNoSession, 5); },
         status::InvalidHandle},
        {"setheaders null", [] { return SecureTransportSetHeaders(kNoSession, nullptr); },
         status::NullArgument},
        {"setheaders long",
         [] { return SecureTransportSetHeaders(kNoSession, longHeaders.c_str()); },
         status::StringTooLong},
        {"setheaders handle", [] { return SecureTransportSetHeaders(kNoSession, "{}"); },
         status::InvalidHandle},
        {"send format 2 first",
         [] {
             // Format 2 is refused while every pointer is null, so the format is checked before
             // the body and the outputs.
             return SecureTransportSendRequest(kNoSession, nullptr, 2, nullptr, nullptr, nullptr,
                                               nullptr);
         },
         status::InvalidRequestFormat},
        {"send null body",
         [] { return SecureTransportSendRequest(kNoSession, nullptr, 1, "", &word, &word, &word); },
         status::NullArgument},
        {"send long descriptors",
         [] {
             // Overlong descriptors are reported even though the three outputs are null, so the
             // descriptor length is checked before the outputs.
             return SecureTransportSendRequest(kNoSession, "", 1, longDescriptors.c_str(), nullptr,
                                               nullptr, nullptr);
         },
         status::StringTooLong},
        {"send null output",
         [] { return SecureTransportSendRequest(kNoSession, "", 1, "", &word, &word, nullptr); },
         status::NullArgument},
        {"send handle",
         [] { return SecureTransportSendRequest(kNoSession, "", 1, "", &word, &word, &word); },
         status::InvalidHandle},
        {"header null buffer",
         [] { return SecureTransportGetResponseHeader(kNoSession, 16, nullptr); },
         status::NullArgument},
        {"header handle", [] { return SecureTransportGetResponseHeader(kNoSession, 16, buffer); },
         status::InvalidHandle},
        {"body null buffer", [] { return SecureTransportGetResponseBody(kNoSession, 16, nullptr); },
         status::NullArgument},
        {"body handle", [] { return SecureTransportGetResponseBody(kNoSession, 16, buffer); },
         status::InvalidHandle},
        {"abort handle", [] { return SecureTransportAbort(kNoSession); }, status::InvalidHandle},
        {"destroy handle", [] { return SecureTransportDestroy(kNoSession); },
         status::InvalidHandle},
        {"handle 0", [] { return SecureTransportAbort(0); }, status::InvalidHandle},
        {"a protected value's handle", [] { return SecureTransportSetMethod(value, 1); },
         status::InvalidHandle},
        {"a protected value's handle to destroy", [] { return SecureTransportDestroy(value); },
         status::InvalidHandle},
    });
    // The value survived being named to the transport.
    std::string plaintext;
    EXPECT_EQ(ReadValue(value, plaintext), kSuccess);
}

TEST_F(TransportTest, SendRefusesAnOverlongBodyBeforeTheHandle) {
    // 0x5000001 bytes gives StringTooLong even though 0x1234 names no session, so the body length
    // is checked before the handle.
    const std::string body(0x5000001, 'b');
    std::uint32_t word = 0;
    EXPECT_EQ(SecureTransportSendRequest(0x1234, body.c_str(), 0, "", &word, &word, &word),
              status::StringTooLong);
}

TEST_F(TransportTest, SessionTakesTheSecondOfTwoIdsAndLeavesAStaleHandleBehind) {
    const EngineHandle before = MakeValue("v");
    const EngineHandle session = Open("https://127.0.0.1/");
    const EngineHandle after = MakeValue("w");
    // The low 32 bits carry a running id. The session's id is two past the value made just before
    // it, and the next value's is one past the session's, so opening used two ids and kept the
    // second.
    EXPECT_EQ(session & 0xFFFFFFFFu, (before & 0xFFFFFFFFu) + 2);
    EXPECT_EQ(after & 0xFFFFFFFFu, (session & 0xFFFFFFFFu) + 1);

    EXPECT_EQ(SecureTransportDestroy(session), kSuccess);
    EXPECT_EQ(SecureTransportDestroy(session), status::InvalidHandle);
    // A session handle is not accepted by the protected-value destroy call either.
    EXPECT_EQ(SecureDataDestroy(session), status::InvalidHandle);
    // A new session may take the slot, never the old handle.
    const EngineHandle next = Open("https://127.0.0.1/");
    EXPECT_NE(next, session);
    EXPECT_EQ(SecureTransportAbort(session), status::InvalidHandle);
}

TEST_F(TransportTest, ResponsePartsNeedASuccessfulSend) {
    TlsTestServer server(Pki().trusted);
    const EngineHandle session = Open(server.Url());
    EngineStatus status = 0;
    // Before any send, both response parts give WrongSessionState.
    Body(session, 16, status);
    EXPECT_EQ(status, status::WrongSessionState);
    Header(session, 16, status);
    EXPECT_EQ(status, status::WrongSessionState);
    // Abort without a send in flight changes nothing.
    EXPECT_EQ(SecureTransportAbort(session), kSuccess);

    // The body "not json" is 8 characters, so bodySize is 9: the reported sizes include the
    // terminator.
    server.SetResponse({HttpResponse(201, "Created", {"X-Test: yes"}, "not json")});
    const Sent sent = Send(session);
    ASSERT_EQ(sent.status, kSuccess);
    EXPECT_EQ(sent.httpStatus, 201u);
    EXPECT_EQ(sent.bodySize, 9u);

    Body(session, 0, status);
    EXPECT_EQ(status, status::BufferTooSmall);
    // 8 bytes hold the text but not its terminator, so the body is refused; a size of 0 is refused
    // the same way.
    Body(session, 8, status);
    EXPECT_EQ(status, status::BufferTooSmall);
    // Both parts can be read again and again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Body(session, sent.bodySize, status), "not json");
        EXPECT_EQ(status, kSuccess);
        const std::string header = Header(session, sent.headerSize, status);
        EXPECT_EQ(status, kSuccess);
        // The header size also counts the terminator, and a buffer one byte smaller is refused
        // below.
        EXPECT_EQ(header.size() + 1, sent.headerSize);
        EXPECT_TRUE(header.starts_with("HTTP/1.1 201")) << header;
        EXPECT_NE(header.find("X-Test: yes\r\n"), std::string::npos) << header;
    }
    Header(session, sent.headerSize - 1, status);
    EXPECT_EQ(status, status::BufferTooSmall);

    // A failed send leaves nothing to read.
    EXPECT_EQ(Send(session, "", 1, "[").status, status::InvalidDescriptor);
    Body(session, sent.bodySize, status);
    EXPECT_EQ(status, status::WrongSessionState);
}

TEST_F(TransportTest, ResponseWithoutBodyReportsSizeZeroAndReadsAsEmptyText) {
    TlsTestServer server(Pki().trusted);
    server.SetResponse({HttpResponse(204, "No Content", {}, "")});
    const EngineHandle session = Open(server.Url());
    const Sent sent = Send(session);
    ASSERT_EQ(sent.status, kSuccess);
    EXPECT_EQ(sent.httpStatus, 204u);
    // An empty body reports size 0, not 1, yet a buffer of size 0 is still refused as too small.
    EXPECT_EQ(sent.bodySize, 0u);
    EngineStatus status = 0;
    Body(session, 0, status);
    EXPECT_EQ(status, status::BufferTooSmall);
    // Filled with 0x7f so the check shows the call wrote a terminator into the first byte.
    std::string text = "\x7f\x7f";
    EXPECT_EQ(SecureTransportGetResponseBody(session, 2, text.data()), kSuccess);
    EXPECT_EQ(text[0], '\0');
}

}  // namespace
}  // namespace pellan::testing
