/*
 * Encodes and decodes the sealed blob header as little-endian fields at fixed offsets, and checks
 * an imported header against the blob's real size. WriteAuthenticatedHeader produces the 86 bytes
 * that the blob shares with the payload's associated data, WriteHeader adds the salt, and
 * ReadHeader reads all of them back. TotalSize is the one size sum used both when associated data
 * is built and when a header is checked.
 */
#include "engine/plugins/sealing/SealedBlobLayout.h"

#include <algorithm>
#include <limits>

#include "engine/frame/LittleEndian.h"

namespace pellan::sealed_blob {

std::optional<std::uint32_t> TotalSize(std::uint32_t count, std::uint32_t webOwnersSize,
                                       std::uint32_t tagSize, std::uint32_t payloadSize) noexcept {
    // The sum is taken in 64 bits, so no combination of the four 32-bit inputs can wrap. Example:
    // count 1, web owners 10, tag 0 and payload 40 give 348 + 264 + 10 + 0 + 40 = 662.
    const std::uint64_t total = std::uint64_t{kFixedSize} +
                                std::uint64_t{kOwnerRecordSize} * count + webOwnersSize + tagSize +
                                payloadSize;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(total);
}

void WriteAuthenticatedHeader(const Header& header, std::span<std::uint8_t> out) noexcept {
    std::uint8_t* p = out.data();
    le::Store(header.format, p + kFormatOffset);
    le::Store(header.totalSize, p + kTotalSizeOffset);
    le::Store(header.plainSize, p + kPlainSizeOffset);
    le::Store(header.payloadSize, p + kPayloadSizeOffset);
    le::Store(header.tagSize, p + kTagSizeOffset);
    // The 32 reserved bytes are zeroed, so the output depends on header alone.
    std::fill_n(p + kReservedOffset, kReservedSize, std::uint8_t{0});
    le::Store(header.deviceLocality, p + kDeviceLocalityOffset);
    le::Store(header.sensitivityLevel, p + kSensitivityOffset);
    le::Store(header.creator, p + kCreatorOffset);
    le::Store(header.flags, p + kFlagsOffset);
    // policyWord is a 16-bit field, so the web owners size begins at offset 78, two bytes after
    // it.
    le::Store(header.policyWord, p + kPolicyWordOffset);
    le::Store(header.webOwnersSize, p + kWebOwnersSizeOffset);
    le::Store(header.count, p + kCountOffset);
}

void WriteHeader(const Header& header, std::span<std::uint8_t> out) noexcept {
    WriteAuthenticatedHeader(header, out);
    std::copy(header.salt.begin(), header.salt.end(), out.data() + kSaltOffset);
}

// Reads fixed offsets up to byte 92; VerifyBlob reaches this only after SignedLength has shown
// that size is at least 92.
Header ReadHeader(std::span<const std::uint8_t> in) noexcept {
    const std::uint8_t* p = in.data();
    Header header;
    header.format = le::Load<std::uint32_t>(p + kFormatOffset);
    header.totalSize = le::Load<std::uint32_t>(p + kTotalSizeOffset);
    header.plainSize = le::Load<std::uint32_t>(p + kPlainSizeOffset);
    header.payloadSize = le::Load<std::uint32_t>(p + kPayloadSizeOffset);
    header.tagSize = le::Load<std::uint32_t>(p + kTagSizeOffset);
    header.deviceLocality = le::Load<std::int32_t>(p + kDeviceLocalityOffset);
    header.sensitivityLevel = le::Load<std::uint64_t>(p + kSensitivityOffset);
    header.creator = le::Load<std::uint64_t>(p + kCreatorOffset);
    header.flags = le::Load<std::uint32_t>(p + kFlagsOffset);
    header.policyWord = le::Load<std::uint16_t>(p + kPolicyWordOffset);
    header.webOwnersSize = le::Load<std::uint32_t>(p + kWebOwnersSizeOffset);
    header.count = le::Load<std::uint32_t>(p + kCountOffset);
    std::copy_n(p + kSaltOffset, kSaltSize, header.salt.begin());
    return header;
}

bool HeaderAcceptable(const Header& header, std::uint32_t size) noexcept {
    // A header passes only with exactly one owner record, device locality 0, and the tag, web
    // owners and payload within their import limits.
    if (size < kMinimumSize || header.count != kRequiredOwnerCount ||
        header.tagSize > kMaxTagSize || header.webOwnersSize > kMaxWebOwnersSize ||
        header.payloadSize < kMinPayloadSize || header.payloadSize > kMaxPayloadSize ||
        header.deviceLocality != 0) {
        return false;
    }
    const std::optional<std::uint32_t> total =
        TotalSize(header.count, header.webOwnersSize, header.tagSize, header.payloadSize);
    // The sections must add up to size exactly and the recorded total must agree, so neither
    // trailing bytes nor short sections pass. Example: a 662-byte blob with count 1, web owners
    // 10, tag 0 and payload 40 passes, unless its totalSize says something other than 662.
    return total && *total == size && header.totalSize == size;
}

}  // namespace pellan::sealed_blob
