/*
 * Pins the byte layout of every message the host-link codec writes, how the frame prefix
 * saturates, the method and close-reason lookup tables, and which field limits make a writer
 * throw. Messages share a 9-byte header: a kind byte, 2-byte little-endian destination and source
 * lengths, and a 4-byte little-endian stated body length, followed by the destination and source
 * text. The expected bytes are assembled with ByteBuilder and compared with what Build, Encode and
 * WriteMessageHeader produce. Refused writes are checked through the CodecError message text or
 * its fault code.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "hostlink/codec/HostMessages.h"
#include "tests/hostlink/support/ByteHelpers.h"

namespace Quolm::VESKA::Common {
namespace {

using testing::AsBytes;
using testing::ByteBuilder;
using testing::ByteVector;
using testing::ToVector;

// Hello has empty addresses and a stated body of 0x25 = 37 bytes: the 4-byte version "1000", a
// 32-byte name field and one flag byte. That gives 9 + 37 = 46 bytes.
TEST(CodecLayout, HelloIsFortySixBytes) {
    const ByteVector expected =
        ByteBuilder().Raw({0x14, 0, 0, 0, 0, 0x25, 0, 0, 0}).Text("1000").Fill(33, 0).Done();
    EXPECT_EQ(ToVector(Build(Hello{})), expected);
}

TEST(CodecLayout, HelloNameIsCutAtNulAndPadded) {
    // The name starts at offset 13 (9 header + 4 version). Only the part before the embedded NUL
    // is written, and the rest of the 32 name bytes are zero. The flag is the last byte, at offset
    // 45.
    const Message m = Build(Hello{.name = std::string_view("ab\0cd", 5), .flag = 7});
    ASSERT_EQ(m.size(), 46u);
    EXPECT_EQ(m[13], 'a');
    EXPECT_EQ(m[14], 'b');
    EXPECT_EQ(m[15], 0);
    EXPECT_EQ(m[45], 7);
}

TEST(CodecLayout, DispatcherRegisterForResourcePath) {
    // The destination is the literal "dispatcher-register" (19) and the registered address goes in
    // the source slot (14). The body is a flag byte, a one-byte socket-address length (0) and a
    // final byte 1. That is three bytes although the header states 2, so the total is 9 + 19 + 14
    // + 3 = 45.
    const ByteVector expected = ByteBuilder()
                                    .Raw({1, 19, 0, 14, 0, 2, 0, 0, 0})
                                    .Text("dispatcher-register")
                                    .Text("quolm/security")
                                    .Raw({1, 0, 1})
                                    .Done();
    const DispatcherRegister fields{.address = "quolm/security", .flag = 1};
    EXPECT_EQ(EncodedSize(fields), 45u);
    EXPECT_EQ(ToVector(Build(fields)), expected);
}

TEST(CodecLayout, DispatcherRegisterStatesSocketAddressPlusTwo) {
    // With socketAddress "xyz" the stated length is 3 + 2 = 5, while the body actually written is
    // 3 + 3 = 6 bytes, still ending in 1.
    const Message m = Build(DispatcherRegister{.address = "a", .flag = 0, .socketAddress = "xyz"});
    EXPECT_EQ(ReadStatedBodyLength(m), 5u);
    EXPECT_EQ(m.size(), 9u + 19 + 1 + 3 + 3);
    EXPECT_EQ(m.back(), 1);
}

TEST(CodecLayout, CommandResponse) {
    const std::string_view body = "{\"errorCode\":0}";
    const Response fields{.addresses = {.destination = "src", .source = "dst"},
                          .requestId = 0x04030201,
                          .status = 200,
                          .headerBlock = "A: b\r\n",
                          .body = AsBytes(body)};
    // A response body has 12 fixed bytes: a 4-byte request id, a 2-byte status, a 2-byte
    // header-block length and a 4-byte body length. The stated length is therefore 12 + 6 + N. The
    // destination text is written first, whatever the field values are named.
    const ByteVector expected = ByteBuilder()
                                    .Raw({3, 3, 0, 3, 0})
                                    .Le(12 + 6 + body.size(), 4)
                                    .Text("src")
                                    .Text("dst")
                                    .Raw({1, 2, 3, 4, 200, 0, 6, 0})
                                    .Le(body.size(), 4)
                                    .Text("A: b\r\n")
                                    .Text(body)
                                    .Done();
    EXPECT_EQ(ToVector(Build(ResponseKind::Command, fields)), expected);

    // Command and authorization responses differ only in the kind byte (3 versus 10).
    ByteVector authorization = expected;
    authorization[0] = 10;
    EXPECT_EQ(ToVector(Build(ResponseKind::Authorization, fields)), authorization);
}

TEST(CodecLayout, ConnectionCloseStatesNineAndEndsWithReason) {
    const ConnectionClose fields{.addresses = {.destination = "h", .source = "s"},
                                 .handle = 0x1122334455667788,
                                 .reason = 2};
    // Close states 9 body bytes: the 8-byte little-endian handle and then the one-byte reason.
    const ByteVector expected = ByteBuilder()
                                    .Raw({6, 1, 0, 1, 0, 9, 0, 0, 0})
                                    .Text("hs")
                                    .Le(0x1122334455667788, 8)
                                    .Raw({2})
                                    .Done();
    EXPECT_EQ(ToVector(Build(fields)), expected);
}

TEST(CodecLayout, ConnectionDataStatesTwelveWhateverItsLength) {
    // The stated length stays 12 however long the data is, and the data itself fills the last
    // bytes of the message.
    const ByteVector data(100, 0xAB);
    const ConnectionData fields{
        .addresses = {.destination = "dd", .source = "sss"}, .handle = 5, .data = data};
    const Message m = Build(fields);
    EXPECT_EQ(m.size(), 9u + 2 + 3 + 112);
    EXPECT_EQ(ReadStatedBodyLength(m), 12u);
    EXPECT_EQ(ToVector(std::span(m).last(100)), data);
}

TEST(CodecLayout, ResourceAccessTokenLinkAndRevoke) {
    // The destination is the literal "resourceaccesstoken". The body repeats both paths behind two
    // 2-byte lengths, so it states 4 + 14 + 19. Flag1 uses kind 11 and Flag0 uses kind 12.
    const ByteVector link = ByteBuilder()
                                .Raw({11, 19, 0, 14, 0, 4 + 14 + 19, 0, 0, 0})
                                .Text("resourceaccesstoken")
                                .Text("quolm/security")
                                .Raw({14, 0, 19, 0})
                                .Text("quolm/security")
                                .Text("auth/quolm/security")
                                .Done();
    const ResourceAccessTokenLink fields{.resourcePath = "quolm/security",
                                         .accessTokenPath = "auth/quolm/security"};
    EXPECT_EQ(ToVector(Build(TokenLinkKind::Flag1, fields)), link);
    EXPECT_EQ(Build(TokenLinkKind::Flag0, fields)[0], 12);

    // Revoke has empty addresses. Its body is a 2-byte token length, the token, and a one-byte
    // socket-address length (0 here), stating 3 + 3.
    const ByteVector revoke =
        ByteBuilder().Raw({19, 0, 0, 0, 0, 3 + 3, 0, 0, 0}).Raw({3, 0}).Text("tok").Raw({0}).Done();
    EXPECT_EQ(ToVector(Build(RevokeAccessToken{.token = "tok"})), revoke);
}

TEST(CodecLayout, WritersFillCallerBufferAndReportLength) {
    // The 0xEE fill shows that Encode writes exactly the 46 bytes it reports and nothing past
    // them.
    std::array<std::uint8_t, 64> buffer{};
    buffer.fill(0xEE);
    EXPECT_EQ(Encode(buffer, Hello{}), 46u);
    EXPECT_EQ(buffer[46], 0xEE);

    std::array<std::uint8_t, 12> header{};
    // The header alone is 9 + 2 + 1 = 12 bytes. The kind byte 4 and the stated length 7 come
    // straight from the arguments.
    EXPECT_EQ(WriteMessageHeader(header, {.destination = "ab", .source = "c"}, 7,
                                 MessageKind::ConnectionData),
              12u);
    EXPECT_EQ(ToVector(header), ByteBuilder().Raw({4, 2, 0, 1, 0, 7, 0, 0, 0}).Text("abc").Done());
}

// A frame prefix is the marker 0x77 followed by a 4-byte little-endian length. Lengths above
// 0xFFFFFFFF are written saturated at 0xFFFFFFFF rather than wrapped.
TEST(CodecLayout, FramePrefix) {
    struct Case {
        std::uint64_t messageLength;
        ByteVector bytes;
    };
    const Case cases[] = {
        {46, {0x77, 46, 0, 0, 0}},
        {0x01020304, {0x77, 4, 3, 2, 1}},
        {0xFFFFFFFF, {0x77, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x100000000, {0x77, 0xFF, 0xFF, 0xFF, 0xFF}},
        {~std::uint64_t{0}, {0x77, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, FramePrefix::kSize> out{};
        WriteFramePrefix(out, c.messageLength);
        EXPECT_EQ(ToVector(out), c.bytes) << c.messageLength;
        const FramePrefix read = ReadFramePrefix(out);
        EXPECT_TRUE(read.Usable());
        // Reading back gives the saturated value, so 0x100000000 and ~0 both read as 0xFFFFFFFF.
        EXPECT_EQ(read.length, std::min<std::uint64_t>(c.messageLength, 0xFFFFFFFF));
    }

    // A prefix is unusable if the first byte is not 0x77 or if the stated length is 0.
    const std::array<std::uint8_t, 5> wrongMarker{0x57, 1, 0, 0, 0};
    const std::array<std::uint8_t, 5> zeroLength{0x77, 0, 0, 0, 0};
    EXPECT_FALSE(ReadFramePrefix(wrongMarker).Usable());
    EXPECT_FALSE(ReadFramePrefix(zeroLength).Usable());
}

TEST(CodecLookups, MethodNames) {
    // Codes 1 to 9 map to method names, 0 maps to the empty string, and every code above 9 falls
    // back to "PATCH".
    const std::pair<int, std::string_view> cases[] = {
        {0, ""},      {1, "GET"},     {2, "HEAD"},    {3, "POST"},  {4, "PUT"},    {5, "DELETE"},
        {6, "TRACE"}, {7, "OPTIONS"}, {8, "CONNECT"}, {9, "PATCH"}, {42, "PATCH"}, {255, "PATCH"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(MethodName(static_cast<std::uint8_t>(code)), name) << code;
        // The returned view is also NUL-terminated, so its data() can be passed as a C string.
        EXPECT_EQ(MethodName(static_cast<std::uint8_t>(code)).data()[name.size()], '\0');
    }
}

TEST(CodecLookups, CloseReasons) {
    // Only reasons 1 and 2 have their own text. Every other value, including 0, gets the generic
    // text.
    const std::pair<int, std::string_view> cases[] = {
        {1, "Client Closed Connection"},         {2, "Server Closed Connection"},
        {0, "Connection closed unexpectedly"},   {3, "Connection closed unexpectedly"},
        {255, "Connection closed unexpectedly"},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(CloseReasonText(static_cast<std::uint8_t>(reason)), text) << reason;
    }
}

// Writers refuse what a length field cannot express, and say which limit was hit.
TEST(CodecLimits, WritersRefuseOversizedFields) {
    const std::string s255(255, 's'), s256(256, 's');
    const std::string k32767(32767, 't'), k32768(32768, 't'), k40000(40000, 't'),
        k65535(65535, 't'), k65536(65536, 't'), k70000(70000, 't');
    const std::string a65535(65535, 'a'), a65536(65536, 'a'), a70000(70000, 'a');

    struct Case {
        const char* name;
        std::function<void()> write;
        const char* error;  // nullptr: accepted
    };
    // Addresses and header blocks use 2-byte lengths (limit 65535) and socket addresses use one
    // byte (limit 255). A token may be at most 32767 long, and its error text changes at 65536.
    // When both addresses are too long, only the destination error is reported. Paths written into
    // the source slot report "Src Len Too Big". A Hello name may be at most 32 bytes and its
    // version must not be 3 bytes.
    const Case cases[] = {
        {"destination checked before source",
         [&] {
             Build(ResponseKind::Command,
                   Response{.addresses = {.destination = a65536, .source = a70000}});
         },
         "Dest Len Too Big"},
        {"source too long",
         [&] { Build(ConnectionClose{.addresses = {.destination = "d", .source = a65536}}); },
         "Src Len Too Big"},
        {"addresses at the limit",
         [&] { Build(ConnectionClose{.addresses = {.destination = a65535, .source = a65535}}); },
         nullptr},
        {"registered address too long", [&] { Build(DispatcherRegister{.address = a65536}); },
         "Src Len Too Big"},
        {"register socket address 255", [&] { Build(DispatcherRegister{.socketAddress = s255}); },
         nullptr},
        {"register socket address 256", [&] { Build(DispatcherRegister{.socketAddress = s256}); },
         "socketAddress Len Too Big"},
        {"revoke socket address 256",
         [&] { Build(RevokeAccessToken{.token = "t", .socketAddress = s256}); },
         "socketAddress Len Too Big"},
        {"token 32767", [&] { Build(RevokeAccessToken{.token = k32767}); }, nullptr},
        {"token 32768", [&] { Build(RevokeAccessToken{.token = k32768}); },
         "ratToRevoke length is too big"},
        {"token 40000", [&] { Build(RevokeAccessToken{.token = k40000}); },
         "ratToRevoke length is too big"},
        {"token 65535", [&] { Build(RevokeAccessToken{.token = k65535}); },
         "ratToRevoke length is too big"},
        {"token 65536", [&] { Build(RevokeAccessToken{.token = k65536}); },
         "ratToRevoke value is too big"},
        {"token 70000", [&] { Build(RevokeAccessToken{.token = k70000}); },
         "ratToRevoke value is too big"},
        {"reply header block 65535",
         [&] { Build(ResponseKind::Command, Response{.headerBlock = a65535}); }, nullptr},
        {"reply header block 65536",
         [&] { Build(ResponseKind::Command, Response{.headerBlock = a65536}); },
         "buffer too small"},
        {"request header block 65536",
         [&] { Build(RequestKind::Command, Request{.headerBlock = a65536}); }, "buffer too small"},
        {"request target 65536", [&] { Build(RequestKind::Command, Request{.target = a65536}); },
         "buffer too small"},
        {"resource path 65536",
         [&] { Build(TokenLinkKind::Flag1, ResourceAccessTokenLink{.resourcePath = a65536}); },
         "Src Len Too Big"},
        {"access-token path 65536",
         [&] { Build(TokenLinkKind::Flag1, ResourceAccessTokenLink{.accessTokenPath = a65536}); },
         "buffer too small"},
        {"hello name 32", [&] { Build(Hello{.name = std::string(32, 'n')}); }, nullptr},
        {"hello name 33", [&] { Build(Hello{.name = std::string(33, 'n')}); }, "buffer too small"},
        {"hello version of 3 bytes", [&] { Build(Hello{.version = "100"}); }, "buffer too small"},
    };
    // A case with a nullptr error must not throw. Any other case must throw a CodecError whose
    // what() matches exactly, and a write that returns instead is a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(c.write());
            continue;
        }
        try {
            c.write();
            ADD_FAILURE() << "accepted";
        } catch (const CodecError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// A reserved, never-touched mapping stands in for bodies at and past what 32 bits express. A body
// that fits its own field can still make a message no frame can announce: the frame length would
// saturate and the reader would lose step with the stream.
TEST(CodecLimits, BulkFieldsBeyondThirtyTwoBitsAreRefused) {
    // 2^32 bytes, one past the largest length a 4-byte field can hold.
    constexpr std::size_t kHugeSize = std::size_t{0x100000000};
    // A read-only, unreserved anonymous mapping gives a span of that size without committing
    // memory. Only EncodedSize is called, so its pages are never read.
    void* mapping =
        mmap(nullptr, kHugeSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(mapping), kHugeSize);
    // 0xFFFFFFFF bytes fit the data or body length field exactly, yet 12 more bytes of fixed
    // fields push the stated body length past 32 bits.
    const auto largestField = huge.first(0xFFFFFFFF);
    // Each size computation must throw CodecError with the BufferTooSmall fault.
    for (const auto& write : std::initializer_list<std::function<void()>>{
             [&] { EncodedSize(Response{.body = huge}); },
             [&] { EncodedSize(Response{.body = largestField}); },
             [&] { EncodedSize(ConnectionData{.data = largestField}); },
             [&] { EncodedSize(Request{.body = huge}); },
             [&] { EncodedSize(ConnectionData{.data = huge}); },
         }) {
        try {
            write();
            ADD_FAILURE() << "accepted";
        } catch (const CodecError& e) {
            EXPECT_EQ(e.Fault(), CodecFault::BufferTooSmall);
        }
    }
    munmap(mapping, kHugeSize);
}

TEST(CodecLimits, ShortCallerBufferIsLeftUntouched) {
    // 45 bytes is one short of a Hello. The throw must come before any byte is written, so the
    // whole 0xEE fill survives.
    std::array<std::uint8_t, 45> buffer{};
    buffer.fill(0xEE);
    EXPECT_THROW(Encode(buffer, Hello{}), CodecError);
    EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == 0xEE; }));

    // The header needs 9 + 2 + 1 = 12 bytes, so 11 is too short.
    std::array<std::uint8_t, 11> header{};
    EXPECT_THROW(
        WriteMessageHeader(header, {.destination = "ab", .source = "c"}, 0, MessageKind::Hello),
        CodecError);
}

}  // namespace
}  // namespace Quolm::VESKA::Common
