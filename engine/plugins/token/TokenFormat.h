#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame/LittleEndian.h"

namespace pellan::token_format {

// Token file: version, IV, then a GcmBlob of the plaintext under the token key with the same IV
// and with associated data = IV followed by the version bytes.
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kVersionOffset = 0;
inline constexpr std::size_t kIvOffset = 4;
inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kBlobOffset = kIvOffset + kIvSize;
inline constexpr std::size_t kAssociatedDataSize = kIvSize + 4;
// The shortest token that is looked at.
inline constexpr std::uint32_t kMinimumSize = kBlobOffset;

// Token plaintext: the two PEM lengths, the wrap key PEM, the sign key PEM, the binding value.
inline constexpr std::size_t kFirstPemOffset = 8;
inline constexpr std::uint32_t kBindingSize = 32;
inline constexpr std::uint32_t kPlaintextOverhead = kFirstPemOffset + kBindingSize;
// len1 + len2 must stay below this so that the plaintext length fits 32 bits.
inline constexpr std::uint64_t kPemLengthsLimit = 0xFFFFFFD8u;
inline constexpr std::uint32_t kTokenKeySize = 16;
inline constexpr std::uint32_t kTokenKeyIterations = 1;

inline std::uint32_t ReadU32(const std::uint8_t* bytes) noexcept {
    return le::Load<std::uint32_t>(bytes);
}

inline void WriteU32(std::uint32_t value, std::uint8_t* bytes) noexcept {
    le::Store(value, bytes);
}

}  // namespace pellan::token_format
