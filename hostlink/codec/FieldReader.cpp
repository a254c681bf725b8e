/*
 * Bounds-checked readers for received messages: At proves that a field lies inside the message,
 * and U8 to U64 build their little-endian values from the span it returns.
 */
#include "hostlink/codec/FieldReader.h"

#include "hostlink/codec/CodecError.h"

namespace Quolm::VESKA::Common::field {
namespace {

// The kind byte and both 16-bit address lengths end at offset 5, so a shorter message is refused
// whatever field is asked for.
constexpr std::uint64_t kBothAddressLengths = 5;

std::uint64_t LittleEndian(Bytes bytes) {
    std::uint64_t value = 0;
    // Walks from the last byte to the first, so the first byte ends up lowest: bytes 2, 1 give
    // 258.
    for (std::size_t i = bytes.size(); i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

}  // namespace

Bytes At(Bytes message, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t size = message.size();
    if (size < kBothAddressLengths) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
    // Written as two comparisons so that no sum of peer-supplied values can wrap.
    if (length > size || offset > size - length) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
    return message.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

std::uint8_t U8(Bytes message, std::uint64_t offset) {
    return At(message, offset, 1)[0];
}

std::uint16_t U16(Bytes message, std::uint64_t offset) {
    return static_cast<std::uint16_t>(LittleEndian(At(message, offset, 2)));
}

std::uint32_t U32(Bytes message, std::uint64_t offset) {
    return static_cast<std::uint32_t>(LittleEndian(At(message, offset, 4)));
}

std::uint64_t U64(Bytes message, std::uint64_t offset) {
    return LittleEndian(At(message, offset, 8));
}

}  // namespace Quolm::VESKA::Common::field
