#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Quolm::VESKA::Common {

// Fills a caller-owned message buffer front to back in little-endian order. Every put checks
// that the field fits in what is left and raises CodecError("buffer too small") otherwise, so a
// miscomputed size can never write past the buffer.
class FieldWriter {
  public:
    explicit FieldWriter(std::span<std::uint8_t> out) noexcept : out_(out) {}

    void U8(std::uint8_t value);
    void U16(std::uint16_t value);
    void U32(std::uint32_t value);
    void U64(std::uint64_t value);
    void Bytes(std::span<const std::uint8_t> bytes);
    void Text(std::string_view text);
    void Zeros(std::size_t count);

    std::size_t Written() const noexcept { return pos_; }

  private:
    std::span<std::uint8_t> Take(std::size_t count);

    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
};

}  // namespace Quolm::VESKA::Common
