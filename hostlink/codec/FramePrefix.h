#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Quolm::VESKA::Common {

// The five bytes in front of every message on the pipe: a marker and the message length.
struct FramePrefix {
    static constexpr std::size_t kSize = 5;
    static constexpr std::uint8_t kMarker = 0x77;

    std::uint8_t marker = kMarker;
    std::uint32_t length = 0;

    // A reader stops at a prefix that fails this: the stream can no longer be trusted to be
    // in step with message boundaries.
    bool Usable() const noexcept { return marker == kMarker && length != 0; }
};

// Writes the prefix for a message of `messageLength` bytes. Lengths of 4 GiB and more are
// announced as 0xFFFFFFFF, the largest the field holds.
void WriteFramePrefix(std::span<std::uint8_t, FramePrefix::kSize> out,
                      std::uint64_t messageLength) noexcept;

FramePrefix ReadFramePrefix(std::span<const std::uint8_t, FramePrefix::kSize> in) noexcept;

}  // namespace Quolm::VESKA::Common
