#pragma once

#include <cstddef>
#include <cstdint>

namespace pellan::le {

// Stored and exchanged formats (sealed blobs, token files, GCM blobs) are read and written byte
// by byte: their fields sit at unaligned offsets and are little-endian whatever the machine.
template <typename T>
inline T Load(const std::uint8_t* bytes) noexcept {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    }
    return value;
}

template <typename T>
inline void Store(T value, std::uint8_t* bytes) noexcept {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

}  // namespace pellan::le
