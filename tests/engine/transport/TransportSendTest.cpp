/*
 * Checks sends through the engine's secure transport against local TLS test servers: which server
 * keys and certificate chains are accepted, how transfer failures map to status codes, that
 * redirects are not followed, and how value descriptors are placed into the body or headers. Each
 * test opens a session with the fixture's Open, sends with Send, and then inspects the status or
 * the requests the TlsTestServer recorded. Session changes made with the SecureTransportSet calls
 * persist across later sends. The engine-wide URL allow list is swapped under the engine lock for
 * one test.
 */
#include <gtest/gtest.h>
#include <jansson.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame/EngineLock.h"
#include "engine/frame/EngineState.h"
#include "engine/startup/UrlAllowList.h"
#include "tests/engine/transport/TransportFixture.h"

namespace pellan::testing {
namespace {

using namespace std::chrono_literals;
using policy_flags::kNoRead;
using testtls::HttpResponse;
using testtls::TlsTestServer;

// Deleter for unique_ptr that drops one jansson reference, so a parsed document is released when
// the Json holder goes out of scope.
struct JsonDecref {
    void operator()(json_t* value) const noexcept { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonDecref>;

// Returns a null holder when the text is not valid JSON, because json_loads gives null on error;
// the error details are not used, so callers check the result with json_is_object.
Json ParseJson(const std::string& text) {
    json_error_t error;
    return Json(json_loads(text.c_str(), 0, &error));
}

// The output buffer is as long as the text, which is always enough because Base64 yields at most
// three bytes for every four characters.
std::vector<std::uint8_t> DecodeBase64(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.size());
    // EVP_DecodeBlock counts the zero bytes that padding stands for in its result, so a full
    // four-character group always adds three.
    const int decoded =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    // The padding count is subtracted to get the real length: "Zg==" decodes to a length of 3, and
    // 3 - 2 leaves the one true byte.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // A negative result means the text could not be decoded, and an empty vector is returned.
    bytes.resize(decoded < 0 ? 0 : static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

class TransportSendTest : public TransportTest {};

// Each case is a server identity, a pinned public key or none, and descriptors; the status shows
// whether the pin and the chain check together accepted that server.
TEST_F(TransportSendTest, ServerKeyDecidesWhichServersAreAccepted) {
    const std::string selfSignedKey = Pki().selfSigned.PublicKeyPem();
    const std::string strangerKey = Pki().stranger.PublicKeyPem();
    const std::string trustedKey = Pki().trusted.PublicKeyPem();
    // A value with the kNoRead flag; placing it in a send makes that send check the certificate
    // chain as well as the pin, which the second and third cases show.
    const EngineHandle unreadable = MakeValue("pin me", kNoRead);
    const std::string raisesToVerify = "[" + Descriptor(unreadable, "v") + "]";
    struct Case {
        const char* name;
        const testtls::ServerIdentity& server;
        // A null key opens the session without a pin, leaving only the chain to decide.
        const std::string* key;
        std::string descriptors;
        EngineStatus expected;
    } cases[] = {
        {"matching key pins a self-signed server", Pki().selfSigned, &selfSignedKey, "", kSuccess},
        {"a noRead plaintext also demands the chain", Pki().selfSigned, &selfSignedKey,
         raisesToVerify, status::TlsFailed},
        {"matching key and a trusted chain", Pki().trusted, &trustedKey, raisesToVerify, kSuccess},
        {"other key, pin only", Pki().selfSigned, &strangerKey, "", status::TlsFailed},
        {"other key, pin and verify", Pki().selfSigned, &strangerKey, raisesToVerify,
         status::TlsFailed},
        {"no key, untrusted chain", Pki().selfSigned, nullptr, "", status::TlsFailed},
        {"no key, trusted chain", Pki().trusted, nullptr, "", kSuccess},
    };
    for (const Case& c : cases) {
        TlsTestServer server(c.server);
        const EngineHandle session =
            Open(server.Url(), c.key == nullptr ? nullptr : c.key->c_str(), 1);
        const Sent sent = Send(session, "{}", 1, c.descriptors);
        EXPECT_EQ(sent.status, c.expected) << c.name;
        // A rejected handshake ends before any HTTP request, so the server records a request only
        // in the successful cases.
        EXPECT_EQ(server.Requests().size(), c.expected == kSuccess ? 1u : 0u) << c.name;
        // Each case, whether accepted or refused, must leave no pin files behind.
        EXPECT_TRUE(PinFilesLeft().empty()) << c.name;
    }
}

// Three kinds of failure, each against its own endpoint, each with its own status.
TEST_F(TransportSendTest, TransferFailuresMapToTheirCodes) {
    TlsTestServer slow(Pki().trusted);
    // The server waits five seconds before answering, and the session's fourth argument of 500
    // sets a limit that this delay exceeds.
    slow.SetResponse({HttpResponse(200, "OK", {}, "{}"), 5s});
    const EngineHandle timesOut = Open(slow.Url(), nullptr, 0, 500);
    EXPECT_EQ(Send(timesOut).status, status::Timeout);

    // A loopback port the harness reports as unused, so the connection is refused and no TLS is
    // attempted.
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(testtls::UnusedLoopbackPort()) + "/";
    EXPECT_EQ(Send(Open(refused)).status, status::ConnectFailed);

    TlsTestServer bigHeaders(Pki().trusted);
    // A single header line of 33000 characters makes the transfer itself fail after a successful
    // connection.
    bigHeaders.SetResponse({HttpResponse(200, "OK", {"X-Big: " + std::string(33000, 'h')}, "{}")});
    EXPECT_EQ(Send(Open(bigHeaders.Url())).status, status::TransferFailed);
}

// The Location target is port 1 on loopback; if the transport followed redirects the send would
// fail, so success with 302 shows the redirect is returned as the response.
TEST_F(TransportSendTest, RedirectsArriveAsThemselves) {
    TlsTestServer server(Pki().trusted);
    server.SetResponse(
        {HttpResponse(302, "Found", {"Location: https://127.0.0.1:1/elsewhere"}, "moved")});
    const EngineHandle session = Open(server.Url());
    const Sent sent = Send(session);
    ASSERT_EQ(sent.status, kSuccess);
    EXPECT_EQ(sent.httpStatus, 302u);
    EngineStatus status = 0;
    // Header and Body read back the response the session holds, using the sizes Send reported.
    EXPECT_NE(Header(session, sent.headerSize, status).find("Location: https://127.0.0.1:1/"),
              std::string::npos);
    EXPECT_EQ(Body(session, sent.bodySize, status), "moved");
}

// Every descriptor places one engine value into the outgoing request at a dotted JSON path or as a
// header; the request the server records is checked member by member.
TEST_F(TransportSendTest, DescriptorsPlaceValuesTheServerReceives) {
    TlsTestServer server(Pki().trusted);
    const EngineHandle secret = MakeValue("pässword");
    // Read as an Integer, "42abc" arrives as 42, so only its leading digits count.
    const EngineHandle number = MakeValue("42abc");
    const EngineHandle real = MakeValue("2.5");
    const EngineHandle flag = MakeValue("false");
    const EngineHandle object = MakeValue(R"({"deep":[1,2]})");
    const EngineHandle sealed = MakeValue("sealed value");
    const EngineHandle header = MakeValue("header value");
    // "auth.password" and "auth.r" go into the body's existing "auth" object beside "user", and
    // the sealed format makes the value leave as a Base64 string of sealed data rather than
    // plaintext.
    const std::string descriptors =
        "[" + Descriptor(secret, "auth.password") + "," +
        Descriptor(number, "n", R"(,"Type":"Integer")") + "," +
        Descriptor(real, "auth.r", R"(,"Type":"Real")") + "," +
        Descriptor(flag, "b", R"(,"Type":"Boolean")") + "," +
        Descriptor(object, "o", R"(,"Type":"Object")") + "," +
        Descriptor(sealed, "blob", R"(,"Format":"SECURE_DATA_SEALED_DATA_UNDECORATED")") + "," +
        Descriptor(header, "X-Secret", R"(,"Location":"headers")") + "]";
    const EngineHandle session = Open(server.Url(), nullptr, 1);
    // Templated mode (1) parses the body as JSON and fills in the descriptors before sending.
    ASSERT_EQ(Send(session, R"({"auth":{"user":"me"}})", 1, descriptors).status, kSuccess);
    // A second send on the same session with no descriptors, used below to check that nothing from
    // the first carried over.
    ASSERT_EQ(Send(session, R"({"again":true})", 1, "").status, kSuccess);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    const Json body = ParseJson(requests[0].body);
    ASSERT_TRUE(json_is_object(body.get())) << requests[0].body;
    const json_t* auth = json_object_get(body.get(), "auth");
    EXPECT_STREQ(json_string_value(json_object_get(auth, "user")), "me");
    EXPECT_STREQ(json_string_value(json_object_get(auth, "password")), "pässword");
    EXPECT_EQ(json_integer_value(json_object_get(body.get(), "n")), 42);
    EXPECT_DOUBLE_EQ(json_real_value(json_object_get(auth, "r")), 2.5);
    EXPECT_TRUE(json_is_false(json_object_get(body.get(), "b")));
    EXPECT_EQ(json_integer_value(
                  json_array_get(json_object_get(json_object_get(body.get(), "o"), "deep"), 1)),
              2);
    EXPECT_EQ(requests[0].Header("X-Secret"), "header value");

    // The sealed blob is decoded from Base64 and imported back into the engine; reading it must
    // give the original plaintext, so the server got sealed data, not the text itself.
    const std::vector<std::uint8_t> blob =
        DecodeBase64(json_string_value(json_object_get(body.get(), "blob")));
    EngineHandle imported = 0;
    ASSERT_EQ(ImportValue(blob, 0, imported), kSuccess);
    Keep(imported);
    std::string plaintext;
    ASSERT_EQ(ReadValue(imported, plaintext), kSuccess);
    EXPECT_EQ(plaintext, "sealed value");

    // The descriptor's header was for that request only.
    EXPECT_EQ(requests[1].body, R"({"again":true})");
    EXPECT_EQ(requests[1].HeaderCount("X-Secret"), 0u);
}

// Each refused send must fail before any request is made, and the session must stay usable after
// each failure.
TEST_F(TransportSendTest, RefusedValuesStopTheSendBeforeAnythingLeaves) {
    TlsTestServer server(Pki().trusted);
    // A value whose allowed destinations list only example.com, so sending it to the loopback test
    // server is refused.
    const EngineHandle foreign = MakeValue("not for you", 0, R"(["example.com"])");
    const EngineHandle session = Open(server.Url(), nullptr, 1);
    EXPECT_EQ(Send(session, "{}", 1, "[" + Descriptor(foreign, "v") + "]").status,
              status::NotPermittedByPolicy);
    // In templated mode a JSON array is refused as a body; only a JSON object can take
    // descriptors.
    EXPECT_EQ(Send(session, "[]", 1, "").status, status::InvalidRequestBody);
    // The refusal does not depend on where the value would go: a nested path is refused just like
    // a top-level one.
    EXPECT_EQ(Send(session, "{}", 1, "[" + Descriptor(foreign, "a.b") + "]").status,
              status::NotPermittedByPolicy);
    EXPECT_TRUE(server.Requests().empty());
    // The session is Idle again and sends.
    EXPECT_EQ(Send(session, "{}", 1, "").status, kSuccess);
}

// Raw mode (0) sends the body exactly as given, even though it is not valid JSON, and applies no
// descriptors to the body or the headers.
TEST_F(TransportSendTest, RawBodyIsSentAsGivenWhateverTheDescriptors) {
    TlsTestServer server(Pki().trusted);
    const EngineHandle value = MakeValue("never sent");
    // Method 2 gives PUT, checked below.
    const EngineHandle session = Open(server.Url(), nullptr, 2);
    const std::string descriptors = "[" +
                                    Descriptor(value, "X-Secret", R"(,"Location":"headers")") +
                                    "," + Descriptor(value, "x") + "]";
    ASSERT_EQ(Send(session, R"({"x":"template"} trailing)", 0, descriptors).status, kSuccess);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, R"({"x":"template"} trailing)");
    EXPECT_EQ(requests[0].HeaderCount("X-Secret"), 0u);
}

// Header, method and URL changes made between sends apply to every later send until changed again;
// the requests on the two servers show which settings each send used.
TEST_F(TransportSendTest, SessionChangesApplyToLaterSends) {
    TlsTestServer first(Pki().trusted);
    TlsTestServer second(Pki().selfSigned);
    const EngineHandle session = Open(first.Url("/one"));
    // Headers are given as a JSON object whose values are all strings.
    ASSERT_EQ(SecureTransportSetHeaders(session, R"({"X-A":"1","X-B":"two"})"), kSuccess);
    ASSERT_EQ(Send(session).status, kSuccess);

    // A failed header change leaves no headers at all.
    EXPECT_EQ(SecureTransportSetHeaders(session, R"({"X-A":"1","X-N":5})"), status::NullArgument);
    ASSERT_EQ(Send(session).status, kSuccess);
    // A JSON array rather than an object is refused in the same way.
    EXPECT_EQ(SecureTransportSetHeaders(session, R"(["X-A"])"), status::NullArgument);
    ASSERT_EQ(SecureTransportSetHeaders(session, R"({"X-C":"3"})"), kSuccess);
    // Method 3 gives DELETE, and it stays in effect after the URL changes.
    ASSERT_EQ(SecureTransportSetMethod(session, 3), kSuccess);
    ASSERT_EQ(Send(session).status, kSuccess);
    // An empty string clears the session headers, so the second server never sees X-C.
    ASSERT_EQ(SecureTransportSetHeaders(session, ""), kSuccess);

    // A new URL with the new server's key; a bad URL changes nothing.
    const std::string key = Pki().selfSigned.PublicKeyPem();
    // A plain http URL is refused.
    EXPECT_EQ(SecureTransportSetURL(session, "http://127.0.0.1/", key.c_str()), status::InvalidUrl);
    // The second server's certificate is self-signed, so it is reached only because its public key
    // is pinned here.
    ASSERT_EQ(SecureTransportSetURL(session, second.Url("/two").c_str(), key.c_str()), kSuccess);
    ASSERT_EQ(Send(session).status, kSuccess);
    // An empty key keeps the one held.
    ASSERT_EQ(SecureTransportSetURL(session, second.Url("/three").c_str(), ""), kSuccess);
    ASSERT_EQ(Send(session).status, kSuccess);
    EXPECT_TRUE(PinFilesLeft().empty());

    const auto one = first.Requests();
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].target, "/one");
    EXPECT_EQ(one[0].method, "GET");
    EXPECT_EQ(one[0].Header("X-A"), "1");
    EXPECT_EQ(one[0].Header("X-B"), "two");
    EXPECT_EQ(one[1].HeaderCount("X-A"), 0u);
    EXPECT_EQ(one[1].HeaderCount("X-B"), 0u);
    EXPECT_EQ(one[2].method, "DELETE");
    EXPECT_EQ(one[2].Header("X-C"), "3");
    const auto two = second.Requests();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].target, "/two");
    EXPECT_EQ(two[0].method, "DELETE");
    EXPECT_EQ(two[0].HeaderCount("X-C"), 0u);
    EXPECT_EQ(two[1].target, "/three");
}

// Installs an allow list holding only a different host on the server's port, so a send to the
// server's own URL must be refused by policy.
TEST_F(TransportSendTest, UrlsOutsideTheAllowListAreRefused) {
    TlsTestServer server(Pki().trusted);
    EngineSettings settings;
    const std::string entry = "https://allowed.example:" + std::to_string(server.port()) + "/";
    // The length passed counts the terminating NUL.
    ASSERT_EQ(settings.Set(setting::UrlAllowListFirst, entry.c_str(), entry.size() + 1), kSuccess);
    std::unique_ptr<UrlAllowList> list;
    ASSERT_EQ(UrlAllowList::Build(settings, list), kSuccess);

    const EngineHandle session = Open(server.Url());
    std::shared_ptr<UrlAllowList> saved;
    {
        EngineLockGuard guard(Engine().lock);
        // The engine's current list is saved and the test list installed while holding the engine
        // lock.
        saved = std::exchange(Engine().urlAllowList, std::move(list));
    }
    const Sent sent = Send(session);
    {
        EngineLockGuard guard(Engine().lock);
        // The saved list goes back before any assertion, so a failed check cannot leave the test
        // list installed for later tests.
        Engine().urlAllowList = std::move(saved);
    }
    EXPECT_EQ(sent.status, status::NotPermittedByPolicy);
    EXPECT_TRUE(server.Requests().empty());
    // With the original list restored, the same session sends normally.
    EXPECT_EQ(Send(session).status, kSuccess);
}

}  // namespace
}  // namespace pellan::testing
