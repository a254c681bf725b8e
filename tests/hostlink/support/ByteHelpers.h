/*
 * Test helpers for building and viewing byte sequences. ByteBuilder appends raw bytes, text bytes,
 * repeated fills and little-endian integers to one vector through chained calls, and Done returns
 * a copy, so the builder can keep growing after a snapshot.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace Quolm::VESKA::Common::testing {

using ByteVector = std::vector<std::uint8_t>;

// Builds expected messages piece by piece: numbers are single bytes, texts are their bytes.
class ByteBuilder {
  public:
    ByteBuilder& Raw(std::initializer_list<int> bytes) {
        for (int b : bytes) {
            // Only the low eight bits of each int are kept, so 256 becomes 0x00 and -1 becomes
            // 0xFF.
            bytes_.push_back(static_cast<std::uint8_t>(b));
        }
        return *this;
    }
    ByteBuilder& Text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    ByteBuilder& Fill(std::size_t count, std::uint8_t value) {
        bytes_.insert(bytes_.end(), count, value);
        return *this;
    }
    // Writes the lowest width bytes, least significant first: Le(0x0102, 3) appends 02 01 00.
    ByteBuilder& Le(std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    ByteVector Done() const { return bytes_; }

  private:
    ByteVector bytes_;
};

inline ByteVector ToVector(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The span points into the text's own memory without copying, so it is only usable while that text
// is alive.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace Quolm::VESKA::Common::testing
