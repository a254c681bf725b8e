/*
 * Reads and writes the bodies of the three connection messages: data, open and close. Each body
 * begins with a 64-bit handle at offset 0. Readers take offsets from BodyStart through field::
 * accessors, and the Decode functions join them with the header's addresses. Encoders check sizes
 * with EncodedSize, require room, write the header with a stated length, then write the fields in
 * offset order.
 */
#include "hostlink/codec/ConnectionMessages.h"

#include "hostlink/codec/EncodeSupport.h"
#include "hostlink/codec/FieldReader.h"
#include "hostlink/codec/Limits.h"

namespace Quolm::VESKA::Common {
namespace {

// Offsets within the body: the data message has the handle at 0–7, a u32 data length at 8 and the
// data from 12. Open has a byte at 8 and a u64 at 9–16. Close has the reason byte at 8.
constexpr std::uint64_t kHandleOffset = 0;
constexpr std::uint64_t kDataLengthOffset = 8;
constexpr std::uint64_t kDataOffset = 12;
constexpr std::uint64_t kOpenByteOffset = 8;
constexpr std::uint64_t kOpenWordOffset = 9;
constexpr std::uint64_t kReasonOffset = 8;

// The data header states only the 12-byte fixed part, and the data's own length comes from its u32
// field. With 100 data bytes the stated length is 12, while MessageSize is given 112.
constexpr std::uint32_t kDataStatedLength = 12;
// Open's body is 8 handle bytes, 1 byte and an 8-byte word, 17 in all; close's is the handle plus
// one reason byte, 9 in all.
constexpr std::uint32_t kOpenBodyLength = 17;
constexpr std::uint32_t kCloseBodyLength = 9;

}  // namespace

std::uint64_t ReadConnectionHandle(MessageBytes message) {
    return field::U64(message, BodyStart(message) + kHandleOffset);
}

std::span<const std::uint8_t> ReadConnectionData(MessageBytes message) {
    const std::uint64_t b = BodyStart(message);
    // The span's length comes from the message's own u32 field and refers into `message`.
    return field::At(message, b + kDataOffset, field::U32(message, b + kDataLengthOffset));
}

std::uint8_t ReadConnectionOpenByte(MessageBytes message) {
    return field::U8(message, BodyStart(message) + kOpenByteOffset);
}

std::uint64_t ReadConnectionOpenWord(MessageBytes message) {
    return field::U64(message, BodyStart(message) + kOpenWordOffset);
}

std::uint8_t ReadCloseReason(MessageBytes message) {
    return field::U8(message, BodyStart(message) + kReasonOffset);
}

ConnectionData DecodeConnectionData(MessageBytes message) {
    const auto data = ReadConnectionData(message);
    return {
        .addresses = ReadAddresses(message), .handle = ReadConnectionHandle(message), .data = data};
}

ConnectionOpen DecodeConnectionOpen(MessageBytes message) {
    const std::uint64_t word = ReadConnectionOpenWord(message);
    return {.addresses = ReadAddresses(message),
            .handle = ReadConnectionHandle(message),
            .openByte = ReadConnectionOpenByte(message),
            .openWord = word};
}

ConnectionClose DecodeConnectionClose(MessageBytes message) {
    const std::uint8_t reason = ReadCloseReason(message);
    return {.addresses = ReadAddresses(message),
            .handle = ReadConnectionHandle(message),
            .reason = reason};
}

std::uint64_t EncodedSize(const ConnectionData& message) {
    CheckAddressLengths(message.addresses.destination, message.addresses.source);
    // The data size must fit the u32 length field that Encode writes.
    CheckFits32(message.data.size());
    return MessageSize(message.addresses, kDataOffset + message.data.size());
}

std::size_t Encode(std::span<std::uint8_t> out, const ConnectionData& message) {
    RequireRoom(out, EncodedSize(message));
    FieldWriter w(out);
    PutMessageHeader(w, message.addresses, kDataStatedLength, MessageKind::ConnectionData);
    w.U64(message.handle);
    w.U32(static_cast<std::uint32_t>(message.data.size()));
    w.Bytes(message.data);
    return w.Written();
}

Message Build(const ConnectionData& message) {
    return BuildExact(message);
}

// Open and close bodies have a fixed length, so their size depends only on the addresses.
std::uint64_t EncodedSize(const ConnectionOpen& message) {
    return MessageSize(message.addresses, kOpenBodyLength);
}

std::size_t Encode(std::span<std::uint8_t> out, const ConnectionOpen& message) {
    RequireRoom(out, EncodedSize(message));
    FieldWriter w(out);
    PutMessageHeader(w, message.addresses, kOpenBodyLength, MessageKind::ConnectionOpen);
    w.U64(message.handle);
    w.U8(message.openByte);
    w.U64(message.openWord);
    return w.Written();
}

Message Build(const ConnectionOpen& message) {
    return BuildExact(message);
}

std::uint64_t EncodedSize(const ConnectionClose& message) {
    return MessageSize(message.addresses, kCloseBodyLength);
}

std::size_t Encode(std::span<std::uint8_t> out, const ConnectionClose& message) {
    RequireRoom(out, EncodedSize(message));
    FieldWriter w(out);
    PutMessageHeader(w, message.addresses, kCloseBodyLength, MessageKind::ConnectionClose);
    w.U64(message.handle);
    w.U8(message.reason);
    return w.Written();
}

Message Build(const ConnectionClose& message) {
    return BuildExact(message);
}

}  // namespace Quolm::VESKA::Common
