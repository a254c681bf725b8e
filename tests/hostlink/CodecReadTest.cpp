/*
 * Checks the host-link readers against messages built by the writers. Each kind is decoded and
 * rebuilt byte for byte. Every truncated prefix and every length field raised past the end must be
 * refused with the BufferTooSmall fault. Samples() provides one valid message per kind, and each
 * Sample pairs the bytes with a function that decodes them and builds the result again with the
 * same kind. The remaining tests read single fields, checking that they are views into the message
 * and that bytes beyond a field's end are ignored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hostlink/codec/HostMessages.h"
#include "tests/hostlink/support/ByteHelpers.h"
#include "tests/hostlink/support/CodecEquality.h"

namespace Quolm::VESKA::Common {
namespace {

using testing::AsBytes;
using testing::ByteBuilder;
using testing::ByteVector;
using testing::Same;
using testing::ToVector;

// One valid message of a kind, with the decoder for it and a rebuild from what was decoded.
struct Sample {
    std::string name;
    ByteVector bytes;
    // Throws whatever the decoder throws, so the tests can run a failing decode through
    // ExpectBufferTooSmall.
    std::function<Message(MessageBytes)> decodeAndRebuild;
};

// For writers that take no kind, the rebuild uses the plain Build overload.
template <typename Fields, typename Decode>
Sample MakeSample(std::string name, const Fields& fields, Decode decode) {
    return {std::move(name), ToVector(Build(fields)),
            [decode](MessageBytes m) { return Build(decode(m)); }};
}

// The kind is captured so the rebuild writes the same kind byte. Without it, command and
// authorization samples could not round-trip.
template <typename Kind, typename Fields, typename Decode>
Sample MakeSample(std::string name, Kind kind, const Fields& fields, Decode decode) {
    return {std::move(name), ToVector(Build(kind, fields)),
            [kind, decode](MessageBytes m) { return Build(kind, decode(m)); }};
}

const std::string kBody = "{\"module\":\"securedata\",\"data\":\"aGVsbG8=\"}";
const MessageAddresses kRoute{.destination = "quolm/security", .source = "host-17"};

// Sample names are looked up by LengthsPastTheEndAreRefused, so renaming one here breaks that
// test's cases.
std::vector<Sample> Samples() {
    const Request request{.addresses = kRoute,
                          .requestId = 0xA1B2C3D4,
                          .methodCode = 3,
                          .headerBlock = "Origin: https://a.example\r\nx-jwstoken: t\r\n",
                          .target = "/quolm/security/securedata/createfromdata",
                          .body = AsBytes(kBody)};
    return {
        MakeSample("CommandRequest", RequestKind::Command, request, DecodeRequest),
        MakeSample("AuthorizationRequest", RequestKind::Authorization, request, DecodeRequest),
        MakeSample("CommandResponse", ResponseKind::Command,
                   Response{.addresses = kRoute,
                            .requestId = 9,
                            .status = 403,
                            .headerBlock = "Content-Type: application/json\r\n",
                            .body = AsBytes(kBody)},
                   DecodeResponse),
        MakeSample("AuthorizationResponse", ResponseKind::Authorization,
                   Response{.requestId = 1, .status = 200, .body = AsBytes("x")}, DecodeResponse),
        MakeSample(
            "ConnectionData",
            ConnectionData{.addresses = kRoute, .handle = ~std::uint64_t{0}, .data = AsBytes("d")},
            DecodeConnectionData),
        MakeSample("ConnectionOpen",
                   ConnectionOpen{.addresses = kRoute,
                                  .handle = 0x0102030405060708,
                                  .openByte = 0xFE,
                                  .openWord = 0x8877665544332211},
                   DecodeConnectionOpen),
        MakeSample("ConnectionClose",
                   ConnectionClose{.addresses = kRoute, .handle = 77, .reason = 1},
                   DecodeConnectionClose),
        MakeSample("DispatcherRegister",
                   DispatcherRegister{.address = "auth/quolm/security", .socketAddress = "sock"},
                   DecodeDispatcherRegister),
        MakeSample("DispatcherRegisterAck",
                   DispatcherRegisterAck{
                       .addresses = {.destination = "quolm/security", .source = "d"}, .value = 3},
                   DecodeDispatcherRegisterAck),
        MakeSample("ResourceAccessTokenFlag1", TokenLinkKind::Flag1,
                   ResourceAccessTokenLink{.resourcePath = "quolm/security",
                                           .accessTokenPath = "auth/quolm/security"},
                   DecodeResourceAccessTokenLink),
        MakeSample("ResourceAccessTokenFlag0", TokenLinkKind::Flag0,
                   ResourceAccessTokenLink{.resourcePath = "r", .accessTokenPath = "a"},
                   DecodeResourceAccessTokenLink),
        MakeSample("RevokeAccessToken",
                   RevokeAccessToken{.token = "eyJhbGciOi.x.y", .socketAddress = "s"},
                   DecodeRevokeAccessToken),
        MakeSample("Hello", Hello{.name = "peer", .flag = 1}, DecodeHello),
    };
}

// Passes only if read throws a CodecError with the BufferTooSmall fault. Returning normally, or
// any other fault, fails the test.
void ExpectBufferTooSmall(const std::function<void()>& read) {
    try {
        read();
        ADD_FAILURE() << "accepted";
    } catch (const CodecError& e) {
        EXPECT_EQ(e.Fault(), CodecFault::BufferTooSmall);
    }
}

TEST(CodecRead, EveryKindRoundTrips) {
    for (const auto& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        // The decoders must keep every field, and in their original lengths, for the rebuild to
        // match the input byte for byte.
        EXPECT_EQ(ToVector(sample.decodeAndRebuild(sample.bytes)), sample.bytes);
    }
}

// Each prefix is copied into its own allocation of exactly that size, so the address sanitizer
// sees any read past the end.
TEST(CodecRead, EveryTruncationIsRefused) {
    for (const auto& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        // Lengths run from 0 up to one short of the full message, so an empty input is checked as
        // well.
        for (std::size_t length = 0; length < sample.bytes.size(); ++length) {
            SCOPED_TRACE(length);
            const ByteVector prefix(sample.bytes.begin(), sample.bytes.begin() + length);
            ExpectBufferTooSmall([&] { sample.decodeAndRebuild(prefix); });
        }
    }
}

// A length field raised to its maximum points past the end of the message.
TEST(CodecRead, LengthsPastTheEndAreRefused) {
    struct Case {
        std::string sample;
        std::size_t offset;  // from the start of the message
        std::size_t width;
    };
    // b is where the body starts in samples using kRoute: 9 + 14 + 7 = 30. Request bodies hold a
    // 4-byte id, a method byte, 2-byte header and target lengths and a 4-byte body length, so
    // those fields sit at b+5, b+7 and b+9.
    const std::size_t b = 9 + kRoute.destination.size() + kRoute.source.size();
    const std::size_t emptyB = 9;
    // The destination "dispatcher-register" and the address "auth/quolm/security" are both 19
    // long. registerB+1 is the socket-address length that follows the flag byte.
    const std::size_t registerB = 9 + 19 + 19;
    // The token-link destination "resourceaccesstoken" is 19 long and the resource path is 14, so
    // linkB is where the two 2-byte path lengths begin.
    const std::size_t linkB = 9 + 19 + 14;
    const Case cases[] = {
        {"CommandRequest", 1, 2},
        {"CommandRequest", 3, 2},
        {"CommandRequest", b + 5, 2},
        {"CommandRequest", b + 7, 2},
        {"CommandRequest", b + 9, 4},
        {"CommandResponse", b + 6, 2},
        {"CommandResponse", b + 8, 4},
        {"AuthorizationResponse", emptyB + 8, 4},
        {"ConnectionData", b + 8, 4},
        {"ConnectionClose", 3, 2},
        {"DispatcherRegister", 1, 2},
        {"DispatcherRegister", registerB + 1, 1},
        {"ResourceAccessTokenFlag1", linkB, 2},
        {"ResourceAccessTokenFlag1", linkB + 2, 2},
        {"RevokeAccessToken", emptyB, 2},
        {"RevokeAccessToken", emptyB + 2 + 14, 1},
        {"Hello", 1, 2},
    };
    const auto samples = Samples();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample + " @" + std::to_string(c.offset));
        const auto it = std::ranges::find(samples, c.sample, &Sample::name);
        ASSERT_NE(it, samples.end());
        ByteVector bytes = it->bytes;
        // Revoked tokens keep the top bit clear, so their largest length is 0x7FFF.
        const std::uint8_t top = c.sample == "RevokeAccessToken" && c.width == 2 ? 0x7F : 0xFF;
        for (std::size_t i = 0; i < c.width; ++i) {
            // Lengths are little-endian, so the last byte is the most significant one and takes
            // top. For example, a 2-byte revoke length becomes 0xFF, 0x7F, which is 32767.
            bytes[c.offset + i] = i + 1 == c.width ? top : 0xFF;
        }
        ExpectBufferTooSmall([&] { it->decodeAndRebuild(bytes); });
    }
}

TEST(CodecRead, RequestFieldsPointIntoTheMessage) {
    // The stated body length is filled with 0xEE to show that the field readers never use it.
    // Destination "d" and source "sr" put the 13 fixed request bytes at offset 12.
    const ByteVector m = ByteBuilder()
                             .Raw({2, 1, 0, 2, 0, 0xEE, 0xEE, 0xEE, 0xEE})
                             .Text("d")
                             .Text("sr")
                             .Le(0x11223344, 4)
                             .Raw({7, 4, 0, 2, 0})
                             .Le(3, 4)
                             .Text("H:v\n")
                             .Text("/t")
                             .Text("abc")
                             .Done();
    EXPECT_EQ(ReadKind(m), 2);
    EXPECT_EQ(ReadDestination(m), "d");
    EXPECT_EQ(ReadSource(m), "sr");
    EXPECT_EQ(ReadRequestId(m), 0x11223344u);
    EXPECT_EQ(MethodName(ReadMethodCode(m)), "OPTIONS");
    EXPECT_EQ(ReadRequestHeaderBlock(m), "H:v\n");
    EXPECT_EQ(ReadRequestTarget(m), "/t");
    const auto body = ReadRequestBody(m);
    // The body is a span into m itself, not a copy. The same holds for the destination view at
    // offset 9.
    EXPECT_EQ(body.data(), m.data() + m.size() - 3);
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(ReadDestination(m).data(), reinterpret_cast<const char*>(m.data() + 9));

    // One byte short of 13 + H + T + N is refused; bytes beyond the body are not looked at.
    ExpectBufferTooSmall([&] { ReadRequestBody(std::span(m).first(m.size() - 1)); });
    // Bytes past the end of the body are not checked against any length, so one extra byte still
    // yields a 3-byte body.
    ByteVector longer = m;
    longer.push_back(0x55);
    EXPECT_EQ(ReadRequestBody(longer).size(), 3u);
}

TEST(CodecRead, IncomingFieldsOfTheSmallKinds) {
    // Each small-kind reader returns its field as written, with no range checking.
    const Message open = Build(ConnectionOpen{.handle = 4, .openByte = 5, .openWord = 6});
    EXPECT_EQ(ReadConnectionHandle(open), 4u);
    EXPECT_EQ(ReadConnectionOpenByte(open), 5);
    EXPECT_EQ(ReadConnectionOpenWord(open), 6u);

    const Message close = Build(ConnectionClose{.handle = 8, .reason = 3});
    // A reason of 3 has no text of its own, so the generic text is expected.
    EXPECT_EQ(CloseReasonText(ReadCloseReason(close)), "Connection closed unexpectedly");

    // A value other than 3 is still an acknowledgement; what it completes is the endpoint's
    // business.
    const Message ack = Build(DispatcherRegisterAck{.addresses = {.destination = "x"}, .value = 7});
    EXPECT_EQ(ReadAcknowledgement(ack), 7u);
    EXPECT_EQ(ReadDestination(ack), "x");
}

TEST(CodecRead, HeaderOfTinyMessages) {
    // An empty message cannot give even a kind byte. One byte is enough for ReadKind, but the
    // address readers need more than 4 bytes.
    ExpectBufferTooSmall([] { ReadKind({}); });
    const ByteVector one{9};
    EXPECT_EQ(ReadKind(one), 9);
    const ByteVector four{2, 0, 0, 0};
    ExpectBufferTooSmall([&] { ReadDestination(four); });
    // A full 9-byte header with zero lengths reads back as empty destination and source views.
    const ByteVector emptyAddresses{2, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ReadDestination(emptyAddresses), "");
    EXPECT_EQ(ReadSource(emptyAddresses), "");
}

TEST(CodecRead, RevokedTokenWithReservedBitIsRefused) {
    ByteVector m = ToVector(Build(RevokeAccessToken{.token = "t"}));
    // Byte 10 is the high byte of the token length, which starts at offset 9 in a message with
    // empty addresses. Setting its top bit must be refused as a length error, not read as a
    // length.
    m[10] = 0x80;
    try {
        DecodeRevokeAccessToken(m);
        ADD_FAILURE() << "accepted";
    } catch (const CodecError& e) {
        EXPECT_STREQ(e.what(), "ratToRevoke length is too big");
    }
}

TEST(CodecRead, LargeBodyRoundTripsWithoutLoss) {
    ByteVector body(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Multiplying by 131 (odd) and truncating to a byte gives a repeating non-constant
        // pattern, so a lost or shifted byte would show up in the comparison.
        body[i] = static_cast<std::uint8_t>(i * 131);
    }
    const Response sent{.addresses = kRoute, .requestId = 5, .status = 200, .body = body};
    const Message m = Build(ResponseKind::Command, sent);
    EXPECT_EQ(m.size(), EncodedSize(sent));
    // The stated length is the 12 fixed response bytes plus the body, with no header block.
    EXPECT_EQ(ReadStatedBodyLength(m), 12 + body.size());
    EXPECT_TRUE(Same(DecodeResponse(m), sent));
}

}  // namespace
}  // namespace Quolm::VESKA::Common
