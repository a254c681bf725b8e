/*
 * Encodes and decodes a forwarded request. After the header, the body holds a 32-bit id, the
 * method code, 16-bit header-block and target lengths and a 32-bit body length, then the header
 * block, the target and the body in that order. Each reader recomputes its offsets from the
 * message itself, so any one can be called alone. Encode writes the same layout under the kind its
 * caller chooses.
 */
#include "hostlink/codec/RequestMessage.h"

#include "hostlink/codec/EncodeSupport.h"
#include "hostlink/codec/FieldReader.h"
#include "hostlink/codec/Limits.h"

namespace Quolm::VESKA::Common {
namespace {

constexpr std::uint64_t kIdOffset = 0;
constexpr std::uint64_t kMethodOffset = 4;
constexpr std::uint64_t kHeaderLengthOffset = 5;
constexpr std::uint64_t kTargetLengthOffset = 7;
constexpr std::uint64_t kBodyLengthOffset = 9;
// Id 4, method 1, two 16-bit lengths and one 32-bit length: 13 bytes before the variable parts.
constexpr std::uint64_t kFixedPart = 13;

struct Lengths {
    std::uint64_t start;  // of the header block
    std::uint64_t headers;
    std::uint64_t target;
    std::uint64_t body;
};

// With no addresses the body starts at 9, so the header block starts at 22; with a 10-byte header
// block, a 4-byte target and a 20-byte body, the target lies at 32 and the body at 36, ending the
// message at 56.
Lengths ReadLengths(MessageBytes message) {
    const std::uint64_t b = BodyStart(message);
    return {.start = b + kFixedPart,
            .headers = field::U16(message, b + kHeaderLengthOffset),
            .target = field::U16(message, b + kTargetLengthOffset),
            .body = field::U32(message, b + kBodyLengthOffset)};
}

}  // namespace

std::uint32_t ReadRequestId(MessageBytes message) {
    return field::U32(message, BodyStart(message) + kIdOffset);
}

std::uint8_t ReadMethodCode(MessageBytes message) {
    return field::U8(message, BodyStart(message) + kMethodOffset);
}

std::string_view ReadRequestHeaderBlock(MessageBytes message) {
    const Lengths l = ReadLengths(message);
    return field::Text(message, l.start, l.headers);
}

std::string_view ReadRequestTarget(MessageBytes message) {
    const Lengths l = ReadLengths(message);
    return field::Text(message, l.start + l.headers, l.target);
}

std::span<const std::uint8_t> ReadRequestBody(MessageBytes message) {
    const Lengths l = ReadLengths(message);
    return field::At(message, l.start + l.headers + l.target, l.body);
}

Request DecodeRequest(MessageBytes message) {
    // The body first: a request whose parts overrun the message is refused before anything
    // else is taken from it.
    const auto body = ReadRequestBody(message);
    return {.addresses = ReadAddresses(message),
            .requestId = ReadRequestId(message),
            .methodCode = ReadMethodCode(message),
            .headerBlock = ReadRequestHeaderBlock(message),
            .target = ReadRequestTarget(message),
            .body = body};
}

std::uint64_t EncodedSize(const Request& request) {
    CheckAddressLengths(request.addresses.destination, request.addresses.source);
    // Each part is held to its length field before the sum, so the narrowing casts in Encode keep
    // their values.
    CheckFits16(request.headerBlock.size());
    CheckFits16(request.target.size());
    CheckFits32(request.body.size());
    return MessageSize(request.addresses, kFixedPart + request.headerBlock.size() +
                                              request.target.size() + request.body.size());
}

std::size_t Encode(std::span<std::uint8_t> out, RequestKind kind, const Request& request) {
    RequireRoom(out, EncodedSize(request));
    const std::uint64_t stated =
        kFixedPart + request.headerBlock.size() + request.target.size() + request.body.size();
    FieldWriter w(out);
    // SaturatedLength caps the stated length at 32 bits; readers take each part's size from its
    // own length field instead.
    PutMessageHeader(w, request.addresses, SaturatedLength(stated), static_cast<MessageKind>(kind));
    w.U32(request.requestId);
    w.U8(request.methodCode);
    w.U16(static_cast<std::uint16_t>(request.headerBlock.size()));
    w.U16(static_cast<std::uint16_t>(request.target.size()));
    w.U32(static_cast<std::uint32_t>(request.body.size()));
    w.Text(request.headerBlock);
    w.Text(request.target);
    w.Bytes(request.body);
    return w.Written();
}

Message Build(RequestKind kind, const Request& request) {
    return BuildExact(kind, request);
}

}  // namespace Quolm::VESKA::Common
