#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Quolm::VESKA::Common {

// Bounds-checked little-endian access to a received message. Every offset and length comes from
// bytes an untrusted peer wrote, so each access proves the field lies wholly inside the message
// before touching it and raises CodecError("buffer too small") otherwise.
namespace field {

using Bytes = std::span<const std::uint8_t>;

// The span of `length` bytes at `offset`. The message must hold both address lengths (5 bytes)
// before any field is read, matching how the host frames every message.
Bytes At(Bytes message, std::uint64_t offset, std::uint64_t length);

std::uint8_t U8(Bytes message, std::uint64_t offset);
std::uint16_t U16(Bytes message, std::uint64_t offset);
std::uint32_t U32(Bytes message, std::uint64_t offset);
std::uint64_t U64(Bytes message, std::uint64_t offset);

inline std::string_view Text(Bytes message, std::uint64_t offset, std::uint64_t length) {
    const Bytes bytes = At(message, offset, length);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace field
}  // namespace Quolm::VESKA::Common
