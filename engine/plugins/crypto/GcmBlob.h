#pragma once

#include <cstddef>
#include <cstdint>

namespace pellan::gcm_blob {

// Layout of a GcmBlob: IV, tag, little-endian ciphertext length, ciphertext.
inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kIvOffset = 0;
inline constexpr std::size_t kTagOffset = kIvOffset + kIvSize;
inline constexpr std::size_t kLengthOffset = kTagOffset + kTagSize;
inline constexpr std::size_t kCiphertextOffset = kLengthOffset + 4;
// Bytes a blob adds to its plaintext.
inline constexpr std::uint32_t kOverhead = static_cast<std::uint32_t>(kCiphertextOffset);
// The plaintext is never empty.
inline constexpr std::uint32_t kMinimumSize = kOverhead + 1;
// Plaintexts of this length or more are refused, so that a blob length always fits 31 bits.
inline constexpr std::uint32_t kPlaintextLimit = (1u << 31) - 16;

}  // namespace pellan::gcm_blob
