#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pellan::sealed_blob {

// A sealed blob: header, owner records, web owners JSON text with its terminator, tag, payload
// (a GcmBlob), signature, without gaps.
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::uint32_t kHeaderSize = 92;
inline constexpr std::uint32_t kSignatureSize = 256;
inline constexpr std::uint32_t kFixedSize = kHeaderSize + kSignatureSize;
inline constexpr std::uint32_t kOwnerRecordSize = 264;

// OwnerRecord: the owner value, then the data key wrapped for it.
inline constexpr std::size_t kOwnerValueOffset = 0;
inline constexpr std::size_t kWrappedKeyOffset = 8;
inline constexpr std::uint32_t kWrappedKeySize = 256;
static_assert(kWrappedKeyOffset + kWrappedKeySize == kOwnerRecordSize);

// Header field offsets.
inline constexpr std::size_t kFormatOffset = 0;
inline constexpr std::size_t kTotalSizeOffset = 4;
inline constexpr std::size_t kPlainSizeOffset = 8;
inline constexpr std::size_t kPayloadSizeOffset = 12;
inline constexpr std::size_t kTagSizeOffset = 16;
inline constexpr std::size_t kReservedOffset = 20;
inline constexpr std::size_t kReservedSize = 32;
inline constexpr std::size_t kDeviceLocalityOffset = 52;
inline constexpr std::size_t kSensitivityOffset = 56;
inline constexpr std::size_t kCreatorOffset = 64;
inline constexpr std::size_t kFlagsOffset = 72;
inline constexpr std::size_t kPolicyWordOffset = 76;
inline constexpr std::size_t kWebOwnersSizeOffset = 78;
inline constexpr std::size_t kCountOffset = 82;
inline constexpr std::size_t kSaltOffset = 86;
inline constexpr std::uint32_t kSaltSize = 6;
static_assert(kSaltOffset + kSaltSize == kHeaderSize);
// The header bytes that the payload's associated data repeats: all but the salt.
inline constexpr std::size_t kAuthenticatedHeaderSize = kSaltOffset;

// Limits of a blob to import.
inline constexpr std::uint32_t kMinimumSize = 614;
inline constexpr std::uint32_t kMaximumSize = 524288000;
inline constexpr std::uint32_t kMaxTagSize = 0x19000000;
inline constexpr std::uint32_t kMaxWebOwnersSize = 4096;
inline constexpr std::uint32_t kMinPayloadSize = 28;
inline constexpr std::uint32_t kMaxPayloadSize = 419430428;
inline constexpr std::uint32_t kRequiredOwnerCount = 1;

// The header's values.
struct Header {
    std::uint32_t format = kFormat;
    std::uint32_t totalSize = 0;
    std::uint32_t plainSize = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t tagSize = 0;
    std::int32_t deviceLocality = 0;
    std::uint64_t sensitivityLevel = 0;
    std::uint64_t creator = 0;
    std::uint32_t flags = 0;
    std::uint16_t policyWord = 0;
    std::uint32_t webOwnersSize = 0;
    std::uint32_t count = 0;
    std::array<std::uint8_t, kSaltSize> salt{};
};

// The blob's total size for these section sizes; nothing when it does not fit 32 bits.
std::optional<std::uint32_t> TotalSize(std::uint32_t count, std::uint32_t webOwnersSize,
                                       std::uint32_t tagSize, std::uint32_t payloadSize) noexcept;

// Writes the first 86 header bytes (the reserved bytes as zeros); out holds at least 86 bytes.
void WriteAuthenticatedHeader(const Header& header, std::span<std::uint8_t> out) noexcept;
// Writes all 92 header bytes; out holds at least 92 bytes.
void WriteHeader(const Header& header, std::span<std::uint8_t> out) noexcept;
// Reads the 92 header bytes; in holds at least 92 bytes.
Header ReadHeader(std::span<const std::uint8_t> in) noexcept;

// The rules a blob's signed header must meet for a blob of size bytes: one owner record, tag,
// web owners and payload within their limits, device locality 0, and sizes that add up to both
// size and the recorded total.
bool HeaderAcceptable(const Header& header, std::uint32_t size) noexcept;

}  // namespace pellan::sealed_blob
