/*
 * Writes and reads the five-byte frame prefix: the marker, then the message length as four
 * little-endian bytes.
 */
#include "hostlink/codec/FramePrefix.h"

#include <algorithm>
#include <limits>

namespace Quolm::VESKA::Common {

void WriteFramePrefix(std::span<std::uint8_t, FramePrefix::kSize> out,
                      std::uint64_t messageLength) noexcept {
    const auto length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(messageLength, std::numeric_limits<std::uint32_t>::max()));
    out[0] = FramePrefix::kMarker;
    for (std::size_t i = 0; i < 4; ++i) {
        out[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

FramePrefix ReadFramePrefix(std::span<const std::uint8_t, FramePrefix::kSize> in) noexcept {
    FramePrefix prefix;
    prefix.marker = in[0];
    prefix.length = 0;
    // Reads bytes 4 down to 1, so bytes 46, 0, 0, 0 after the marker give a length of 46.
    for (std::size_t i = 4; i > 0; --i) {
        prefix.length = (prefix.length << 8) | in[i];
    }
    return prefix;
}

}  // namespace Quolm::VESKA::Common
