// Feeds arbitrary bytes to every host message reader. Whatever decodes must re-encode without
// error, decode again to the same fields, and re-encode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "hostlink/codec/HostMessages.h"
#include "tests/hostlink/support/CodecEquality.h"

namespace {

using namespace Quolm::VESKA::Common;
using Quolm::VESKA::Common::testing::Same;

// Aborts instead of throwing, so the fuzzer records a failed check as a crash and keeps its input.
void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A CodecError from the first decode means the input was rejected and ends the check. After that
// nothing may throw, the two decodes must agree field by field, and the two encodings must match
// byte for byte. The input itself is never compared, because rebuild fixes the message kind.
template <typename Decode, typename Rebuild>
void CheckRoundTrip(MessageBytes input, Decode decode, Rebuild rebuild) {
    decltype(decode(input)) first;
    try {
        first = decode(input);
    } catch (const CodecError&) {
        return;
    }
    // Anything a reader accepted is within every writer limit, so rebuilding must not throw.
    const Message encoded = rebuild(first);
    const auto second = decode(encoded);
    Require(Same(first, second));
    const Message again = rebuild(second);
    Require(std::ranges::equal(encoded, again));
}

template <typename Read>
void Field(MessageBytes input, Read read) {
    try {
        static_cast<void>(read(input));
    } catch (const CodecError&) {
    }
}

void PerFieldReaders(MessageBytes input) {
    Field(input, ReadKind);
    Field(input, ReadDestination);
    Field(input, ReadSource);
    Field(input, ReadStatedBodyLength);
    Field(input, ReadRequestId);
    // Codes are turned into their names so that the name lookup runs for whatever value the reader
    // returns.
    Field(input, [](MessageBytes m) { return MethodName(ReadMethodCode(m)); });
    Field(input, ReadRequestHeaderBlock);
    Field(input, ReadRequestTarget);
    Field(input, ReadRequestBody);
    Field(input, ReadConnectionHandle);
    Field(input, ReadConnectionData);
    Field(input, ReadConnectionOpenByte);
    Field(input, ReadConnectionOpenWord);
    Field(input, [](MessageBytes m) { return CloseReasonText(ReadCloseReason(m)); });
    Field(input, ReadAcknowledgement);
}

void Frame(MessageBytes input) {
    if (input.size() < FramePrefix::kSize) {
        return;
    }
    // Writing back the length that was read must reproduce bytes 1 to 4 of the input; byte 0 is
    // not compared.
    const FramePrefix read = ReadFramePrefix(input.first<FramePrefix::kSize>());
    std::uint8_t rewritten[FramePrefix::kSize];
    WriteFramePrefix(rewritten, read.length);
    Require(std::ranges::equal(std::span(rewritten).subspan(1), input.subspan(1, 4)));
}

}  // namespace

// Each input goes through every check in turn, and the function returns 0 as libFuzzer expects.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MessageBytes input(data, size);
    Frame(input);
    PerFieldReaders(input);

    // The rebuild uses a fixed kind whatever the input carried, which is why rebuilds are compared
    // only with each other.
    CheckRoundTrip(input, DecodeRequest,
                   [](const Request& m) { return Build(RequestKind::Command, m); });
    CheckRoundTrip(input, DecodeResponse,
                   [](const Response& m) { return Build(ResponseKind::Authorization, m); });
    CheckRoundTrip(input, DecodeConnectionData, [](const ConnectionData& m) { return Build(m); });
    CheckRoundTrip(input, DecodeConnectionOpen, [](const ConnectionOpen& m) { return Build(m); });
    CheckRoundTrip(input, DecodeConnectionClose, [](const ConnectionClose& m) { return Build(m); });
    CheckRoundTrip(input, DecodeDispatcherRegister,
                   [](const DispatcherRegister& m) { return Build(m); });
    CheckRoundTrip(input, DecodeDispatcherRegisterAck,
                   [](const DispatcherRegisterAck& m) { return Build(m); });
    CheckRoundTrip(input, DecodeResourceAccessTokenLink,
                   [](const ResourceAccessTokenLink& m) { return Build(TokenLinkKind::Flag0, m); });
    CheckRoundTrip(input, DecodeRevokeAccessToken,
                   [](const RevokeAccessToken& m) { return Build(m); });
    CheckRoundTrip(input, DecodeHello, [](const Hello& m) { return Build(m); });
    return 0;
}
