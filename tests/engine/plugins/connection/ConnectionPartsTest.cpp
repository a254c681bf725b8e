/*
 * Checks the connection building blocks without a running transfer. RequestHeaders is tested for
 * order, replacement, once-header removal, refusal of line breaks, and its length limit when
 * building libcurl header lines. TransferRules is tested for timeout rounding and its mapping of
 * libcurl results. The JSON and raw response kinds are tested for their bodies, limits and header
 * text, along with MakeConnectionResponse's choice between them. SetServerKey must keep only RSA
 * public keys given in PEM form.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/connection/ConnectionResponse.h"
#include "engine/plugins/connection/RequestHeaders.h"
#include "engine/plugins/connection/TransferRules.h"
#include "engine/plugins/connection/linux/HttpConnectionLinux.h"
#include "tests/engine/plugins/connection/TransferFixture.h"

namespace pellan {
namespace {

using test::Header;

// Flattens the headers into "name=value" strings in stored order, ready to compare with an
// expected list.
std::vector<std::string> Names(const RequestHeaders& headers) {
    std::vector<std::string> names;
    for (const HeaderEntry& entry : headers.Entries()) {
        names.push_back(entry.name + "=" + std::string(entry.value.TextView()));
    }
    return names;
}

// Names match exactly and with case: "a" is a separate header from "A". The second "B" replaces
// the first in its place, so B stays second but now holds "once".
TEST(RequestHeadersTest, ReplacesByExactNameAndDropsOnceHeadersInOrder) {
    RequestHeaders headers;
    const HeaderEntry entries[] = {Header("A", "1"), Header("B", "2"), Header("a", "3"),
                                   Header("B", "once", 1), Header("C", "4", 1)};
    for (const HeaderEntry& entry : entries) {
        ASSERT_EQ(headers.Add(&entry), kSuccess);
    }
    EXPECT_EQ(Names(headers), (std::vector<std::string>{"A=1", "B=once", "a=3", "C=4"}));

    // Entries added with the third Header argument set are dropped here, so both B and C go and
    // only A and a remain.
    headers.RemoveOnce();
    EXPECT_EQ(Names(headers), (std::vector<std::string>{"A=1", "a=3"}));
}

// A CR or LF in a name or value could end the header line and start a forged one, so each is
// refused, including a lone trailing CR. The refusal status is NullArgument, and nothing is
// stored.
TEST(RequestHeadersTest, RefusesNullEntriesAndLineBreaksThatWouldForgeHeaderLines) {
    RequestHeaders headers;
    EXPECT_EQ(headers.Add(nullptr), status::NullArgument);
    const HeaderEntry forged[] = {Header("X", "v\r\nHost: elsewhere"), Header("X\nY", "v"),
                                  Header("X", "v\r")};
    for (const HeaderEntry& entry : forged) {
        EXPECT_EQ(headers.Add(&entry), status::NullArgument) << entry.name;
    }
    EXPECT_TRUE(headers.empty());
}

TEST(RequestHeadersTest, BuildsNameColonValueLinesUpToTheLengthLimit) {
    RequestHeaders headers;
    // A value of exactly kMaxPartLength is accepted.
    const HeaderEntry ok[] = {Header("X-A", "one"),
                              Header("X-Long", std::string(RequestHeaders::kMaxPartLength, 'v'))};
    for (const HeaderEntry& entry : ok) {
        ASSERT_EQ(headers.Add(&entry), kSuccess);
    }
    CurlSlistPtr list;
    ASSERT_EQ(headers.AppendLines(list), kSuccess);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->data, "X-A:one");
    ASSERT_NE(list->next, nullptr);
    // The line is "X-Long:" (seven characters) followed by the value with no space, so 7 +
    // kMaxPartLength shows that the whole value was kept.
    EXPECT_EQ(std::string(list->next->data).size(), 7 + RequestHeaders::kMaxPartLength);

    const HeaderEntry tooLong =
        Header("X-Longer", std::string(RequestHeaders::kMaxPartLength + 1, 'v'));
    // Add accepts a value one past the limit; the limit is only checked when AppendLines builds
    // the lines.
    ASSERT_EQ(headers.Add(&tooLong), kSuccess);
    CurlSlistPtr refused;
    EXPECT_EQ(headers.AppendLines(refused), status::StringTooLong);
}

// Each result is floor(ms/1000)+1: 120000 gives 121, 999 gives 1, 1000 gives 2, and 1 gives 1. A
// whole number of seconds therefore still gains one more second.
TEST(TransferRulesTest, TimeOutsRoundUpPastTheNextWholeSecond) {
    EXPECT_EQ(TransferTimeoutSeconds(120000), 121);
    EXPECT_EQ(TransferTimeoutSeconds(999), 1);
    EXPECT_EQ(TransferTimeoutSeconds(1000), 2);
    EXPECT_EQ(TransferTimeoutSeconds(1), 1);
}

// Resolve and connect failures both map to ConnectFailed, and every certificate, handshake and
// pinning failure maps to TlsFailed. The other listed codes map to TransferFailed.
TEST(TransferRulesTest, MapsLibcurlResultsToStatuses) {
    const struct {
        CURLcode code;
        EngineStatus expected;
    } cases[] = {
        {CURLE_OK, kSuccess},
        {CURLE_COULDNT_RESOLVE_HOST, status::ConnectFailed},
        {CURLE_COULDNT_CONNECT, status::ConnectFailed},
        {CURLE_OPERATION_TIMEDOUT, status::Timeout},
        {CURLE_SSL_CONNECT_ERROR, status::TlsFailed},
        {CURLE_PEER_FAILED_VERIFICATION, status::TlsFailed},
        {CURLE_SSL_CACERT_BADFILE, status::TlsFailed},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, status::TlsFailed},
        {CURLE_WRITE_ERROR, status::TransferFailed},
        {CURLE_UNSUPPORTED_PROTOCOL, status::TransferFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapTransferResult(c.code), c.expected) << c.code;
    }
}

// One body is fed to both response kinds, with the status each must give. For the raw kind, the
// case also records whether it holds a body afterwards and the text it reads back.
struct BodyCase {
    const char* name;
    std::string bytes;
    EngineStatus jsonStatus;
    EngineStatus rawStatus;
    bool rawHasBody;
    std::string rawText;
};

TEST(ConnectionResponseTest, EachKindAcceptsItsBodies) {
    // The JSON kind takes only an object, and it reports an empty body as TransferFailed rather
    // than InvalidResponseBody. The raw kind accepts all five bodies, but an empty one leaves it
    // without a body, and its text stops at an inner NUL, so "ab\0cd" reads back as "ab".
    const BodyCase cases[] = {
        {"object", R"({"a":1})", kSuccess, kSuccess, true, R"({"a":1})"},
        {"array", "[1,2]", status::InvalidResponseBody, kSuccess, true, "[1,2]"},
        {"text", "plain text", status::InvalidResponseBody, kSuccess, true, "plain text"},
        {"empty", "", status::TransferFailed, kSuccess, false, ""},
        {"inner NUL", std::string("ab\0cd", 5), status::InvalidResponseBody, kSuccess, true, "ab"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        const auto len = static_cast<std::uint32_t>(c.bytes.size());
        JsonConnectionResponse json;
        EngineStatus status = 0xDEAD;
        json.SetBody(status, len, data);
        EXPECT_EQ(status, c.jsonStatus);
        // The JSON kind holds a body exactly when SetBody succeeded.
        EXPECT_EQ(json.HasBody(), status == kSuccess);

        RawConnectionResponse raw;
        raw.SetBody(status, len, data);
        EXPECT_EQ(status, c.rawStatus);
        EXPECT_EQ(raw.HasBody(), c.rawHasBody);
        EXPECT_EQ(raw.BodyText(), c.rawText);
    }
}

TEST(ConnectionResponseTest, RefusesBodiesPastTheLimitAndNullData) {
    // For the same body, one byte past kMaxResponseBodyLength, the JSON kind reports
    // InvalidRequestBody and the raw kind reports StringTooLong.
    const std::string huge(kMaxResponseBodyLength + 1, ' ');
    const auto* data = reinterpret_cast<const std::uint8_t*>(huge.data());
    EngineStatus status = 0xDEAD;
    JsonConnectionResponse json;
    json.SetBody(status, kMaxResponseBodyLength + 1, data);
    EXPECT_EQ(status, status::InvalidRequestBody);
    RawConnectionResponse raw;
    raw.SetBody(status, kMaxResponseBodyLength + 1, data);
    EXPECT_EQ(status, status::StringTooLong);
    // Null data with a nonzero length is refused.
    raw.SetBody(status, 5, nullptr);
    EXPECT_EQ(status, status::NullArgument);
}

TEST(ConnectionResponseTest, MakesJsonResponsesFromObjectsAndRawOnesFromTheRest) {
    for (const std::string text : {R"({"k":"v"})", "not json"}) {
        SecureBuffer storage = SecureBuffer::FromText(text);
        std::unique_ptr<ConnectionResponse> response;
        // The length passed leaves out the NUL that FromText adds. Storage must be empty
        // afterwards, because its content has moved into the response.
        ASSERT_EQ(MakeConnectionResponse(storage, text.size(), response), kSuccess);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->BodyText(), text);
        // Of these two texts, only the one beginning with '{' becomes a JSON response.
        EXPECT_EQ(dynamic_cast<JsonConnectionResponse*>(response.get()) != nullptr,
                  text.front() == '{');
        EXPECT_TRUE(storage.empty());
    }
}

TEST(ConnectionResponseTest, HeaderTextIsBounded) {
    RawConnectionResponse response;
    // Header text of exactly the limit is accepted; one character more is refused.
    EXPECT_EQ(response.SetHeaderText(std::string(kMaxResponseHeaderLength, 'h')), kSuccess);
    EXPECT_EQ(response.SetHeaderText(std::string(kMaxResponseHeaderLength + 1, 'h')),
              status::StringTooLong);
}

// Makes a fresh P-256 key and returns its public half as PEM: a well-formed key of a type
// SetServerKey must refuse. The smart pointers free the key and the BIO on every path.
std::string EcPublicKeyPem() {
    const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    const std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    EXPECT_TRUE(key && bio && PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1);
    char* data = nullptr;
    // The memory BIO yields a pointer and a length, and the string is built from that length
    // rather than a terminator.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

class ServerKeyTest : public test::TransferFixture {};

TEST_F(ServerKeyTest, KeepsOnlyPemRsaPublicKeys) {
    const std::string rsaPem = Pki().selfSigned.PublicKeyPem();
    const std::string ecPem = EcPublicKeyPem();
    const struct {
        const char* name;
        std::optional<std::string> text;
        EngineStatus expected;
    } cases[] = {
        {"null", std::nullopt, status::NullArgument},
        {"empty", std::string(), status::InvalidServerKey},
        {"too long", std::string(ConnectionProvider::kMaxServerKeyLength + 1, 'k'),
         status::InvalidServerKey},
        {"not PEM", std::string("hello"), status::InvalidServerKey},
        {"EC key", ecPem, status::InvalidServerKey},
        {"RSA key", rsaPem, kSuccess},
    };
    // Each case first stores a valid RSA key, so that after a refusal the test can tell whether
    // the earlier key survived.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnectionLinux connection;
        EngineStatus status = 0xDEAD;
        connection.SetServerKey(status, rsaPem.c_str());
        ASSERT_EQ(status, kSuccess);
        connection.SetServerKey(status, c.text ? c.text->c_str() : nullptr);
        EXPECT_EQ(status, c.expected);
        // On success, the stored key equals the PEM text byte for byte. After a refusal, only
        // inputs that reached the content check (not null, empty or too long) are checked for an
        // emptied key.
        if (c.expected == kSuccess) {
            EXPECT_EQ(connection.ServerKey().view(), rsaPem);
        } else if (c.expected == status::InvalidServerKey && c.text && !c.text->empty() &&
                   c.text->size() <= ConnectionProvider::kMaxServerKeyLength) {
            // A key that fails the check leaves none behind, not the one before.
            EXPECT_FALSE(connection.HasServerKey());
        }
    }
}

}  // namespace
}  // namespace pellan
