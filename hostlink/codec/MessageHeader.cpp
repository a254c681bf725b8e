/*
 * Writes and reads the common message header: the kind byte, the destination and source lengths as
 * 16-bit values, and the stated body length as 32 bits, followed by both addresses from offset 9.
 * Readers take each address length from the message itself, so BodyStart and the address readers
 * agree on where each part lies.
 */
#include "hostlink/codec/MessageHeader.h"

#include "hostlink/codec/CodecError.h"
#include "hostlink/codec/FieldReader.h"
#include "hostlink/codec/Limits.h"

namespace Quolm::VESKA::Common {
namespace {

constexpr std::uint64_t kKindOffset = 0;
constexpr std::uint64_t kDestinationLengthOffset = 1;
constexpr std::uint64_t kSourceLengthOffset = 3;
constexpr std::uint64_t kStatedBodyLengthOffset = 5;

}  // namespace

void PutMessageHeader(FieldWriter& out, const MessageAddresses& addresses,
                      std::uint32_t statedBodyLength, MessageKind kind) {
    // Checked before any byte is written, so the 16-bit casts below cannot cut a length short.
    CheckAddressLengths(addresses.destination, addresses.source);
    out.U8(static_cast<std::uint8_t>(kind));
    out.U16(static_cast<std::uint16_t>(addresses.destination.size()));
    out.U16(static_cast<std::uint16_t>(addresses.source.size()));
    out.U32(statedBodyLength);
    out.Text(addresses.destination);
    out.Text(addresses.source);
}

std::size_t WriteMessageHeader(std::span<std::uint8_t> out, const MessageAddresses& addresses,
                               std::uint32_t statedBodyLength, MessageKind kind) {
    FieldWriter writer(out);
    PutMessageHeader(writer, addresses, statedBodyLength, kind);
    return writer.Written();
}

std::uint8_t ReadKind(MessageBytes message) {
    // Checked here rather than through field::At, which refuses messages under 5 bytes; any
    // nonempty message yields its kind.
    if (message.empty()) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
    return message[kKindOffset];
}

std::string_view ReadDestination(MessageBytes message) {
    return field::Text(message, kMessageHeaderSize, field::U16(message, kDestinationLengthOffset));
}

std::string_view ReadSource(MessageBytes message) {
    const std::uint64_t start = kMessageHeaderSize + field::U16(message, kDestinationLengthOffset);
    return field::Text(message, start, field::U16(message, kSourceLengthOffset));
}

MessageAddresses ReadAddresses(MessageBytes message) {
    return {.destination = ReadDestination(message), .source = ReadSource(message)};
}

std::uint32_t ReadStatedBodyLength(MessageBytes message) {
    return field::U32(message, kStatedBodyLengthOffset);
}

std::uint64_t BodyStart(MessageBytes message) {
    // With a 5-byte destination and a 3-byte source, the body starts at 17; two 16-bit lengths
    // keep the sum far from wrapping.
    return kMessageHeaderSize + field::U16(message, kDestinationLengthOffset) +
           field::U16(message, kSourceLengthOffset);
}

}  // namespace Quolm::VESKA::Common
