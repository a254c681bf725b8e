/*
 * Writes and reads the response message body that follows the common message header: a 12-byte
 * fixed part, then the header block, then the body. EncodedSize checks the field limits and totals
 * the message, Encode writes the header and then each field in layout order, and DecodeResponse
 * reads the same fields back at offsets counted from BodyStart.
 */
#include "hostlink/codec/ResponseMessage.h"

#include "hostlink/codec/EncodeSupport.h"
#include "hostlink/codec/FieldReader.h"
#include "hostlink/codec/Limits.h"

namespace Quolm::VESKA::Common {
namespace {

constexpr std::uint64_t kIdOffset = 0;
constexpr std::uint64_t kStatusOffset = 4;
constexpr std::uint64_t kHeaderLengthOffset = 6;
constexpr std::uint64_t kBodyLengthOffset = 8;
// 4 bytes of request id, 2 of status, 2 of header-block length and 4 of body length.
constexpr std::uint64_t kFixedPart = 12;

}  // namespace

std::uint64_t EncodedSize(const Response& response) {
    CheckAddressLengths(response.addresses.destination, response.addresses.source);
    CheckFits16(response.headerBlock.size());
    CheckFits32(response.body.size());
    return MessageSize(response.addresses,
                       kFixedPart + response.headerBlock.size() + response.body.size());
}

std::size_t Encode(std::span<std::uint8_t> out, ResponseKind kind, const Response& response) {
    RequireRoom(out, EncodedSize(response));
    // The length stated in the header counts the fixed part and both variable parts. For example,
    // a 5-byte header block and a 10-byte body give 12 + 5 + 10 = 27.
    const std::uint64_t stated = kFixedPart + response.headerBlock.size() + response.body.size();
    FieldWriter w(out);
    PutMessageHeader(w, response.addresses, SaturatedLength(stated),
                     static_cast<MessageKind>(kind));
    w.U32(response.requestId);
    w.U16(response.status);
    // RequireRoom already ran EncodedSize, whose checks refuse sizes these narrowing casts would
    // cut short.
    w.U16(static_cast<std::uint16_t>(response.headerBlock.size()));
    w.U32(static_cast<std::uint32_t>(response.body.size()));
    w.Text(response.headerBlock);
    w.Bytes(response.body);
    return w.Written();
}

Message Build(ResponseKind kind, const Response& response) {
    return BuildExact(kind, response);
}

Response DecodeResponse(MessageBytes message) {
    const std::uint64_t b = BodyStart(message);
    const std::uint64_t headers = field::U16(message, b + kHeaderLengthOffset);
    const std::uint64_t bodyLength = field::U32(message, b + kBodyLengthOffset);
    // The header block starts right after the fixed part and the body right after the header
    // block. With 5 header bytes, the body begins at b + 17.
    const std::uint64_t start = b + kFixedPart;
    return {.addresses = ReadAddresses(message),
            .requestId = field::U32(message, b + kIdOffset),
            .status = field::U16(message, b + kStatusOffset),
            .headerBlock = field::Text(message, start, headers),
            .body = field::At(message, start + headers, bodyLength)};
}

}  // namespace Quolm::VESKA::Common
