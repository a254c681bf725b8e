/*
 * Builds the associated data that a protected value's GCM payload is authenticated with. It fills
 * a sealed_blob Header from the value's sizes and AccessPolicy, then lays out the header's first
 * 86 bytes, the owner records, the web owners text and a digest of the tag in one SecureBuffer.
 * The header's totalSize comes from TotalSize, so the associated data states the same sizes a blob
 * of this value would state.
 */
#include "engine/plugins/sealing/AssociatedData.h"

#include <algorithm>
#include <new>
#include <optional>

#include "engine/plugins/crypto/CryptoPrimitives.h"
#include "engine/plugins/crypto/GcmBlob.h"
#include "engine/plugins/sealing/SealedBlobLayout.h"
#include "engine/policy/AccessPolicy.h"

namespace pellan {

using namespace sealed_blob;

EngineStatus BuildAssociatedData(const AssociatedDataParts& parts, CryptoPrimitives& primitives,
                                 SecureBuffer& out) {
    // Sizes that could not be stored in a blob's 32-bit header fields are refused. The plainSize
    // bound keeps payloadSize, which is plainSize plus the GCM overhead, from wrapping. A partial
    // owner record is refused because the header's count is the number of whole records.
    if (parts.policy == nullptr || parts.ownerRecords.size() % kOwnerRecordSize != 0 ||
        parts.plainSize > UINT32_MAX - gcm_blob::kOverhead || parts.tag.size() > UINT32_MAX ||
        parts.webOwnersText.size() > UINT32_MAX) {
        return status::GeneralFailure;
    }
    const AccessPolicy& policy = *parts.policy;
    Header header;
    header.plainSize = parts.plainSize;
    header.payloadSize = parts.plainSize + gcm_blob::kOverhead;
    header.tagSize = static_cast<std::uint32_t>(parts.tag.size());
    header.deviceLocality = policy.deviceLocality;
    header.sensitivityLevel = policy.sensitivityLevel;
    header.creator = policy.creator;
    header.flags = policy.flags;
    header.policyWord = policy.reserved;
    header.webOwnersSize = static_cast<std::uint32_t>(parts.webOwnersText.size());
    header.count = static_cast<std::uint32_t>(parts.ownerRecords.size() / kOwnerRecordSize);
    const std::optional<std::uint32_t> total =
        TotalSize(header.count, header.webOwnersSize, header.tagSize, header.payloadSize);
    if (!total) {
        return status::GeneralFailure;
    }
    header.totalSize = *total;

    // Without a tag nothing is appended after the web owners text; with one, only its SHA-256
    // digest is appended, so the size does not grow with the tag. Example: one record, 10 text
    // bytes and a tag give 86 + 264 + 10 + kDigestSize bytes.
    const std::uint32_t digestSize = parts.tag.empty() ? 0 : CryptoPrimitives::kDigestSize;
    const std::size_t size = kAuthenticatedHeaderSize + parts.ownerRecords.size() +
                             parts.webOwnersText.size() + digestSize;
    try {
        out = SecureBuffer(size);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    WriteAuthenticatedHeader(header, out.span());
    std::uint8_t* cursor = out.data() + kAuthenticatedHeaderSize;
    cursor = std::copy(parts.ownerRecords.begin(), parts.ownerRecords.end(), cursor);
    cursor = std::copy(parts.webOwnersText.begin(), parts.webOwnersText.end(), cursor);
    if (digestSize != 0) {
        EngineStatus status = kSuccess;
        primitives.Sha256(status, header.tagSize, parts.tag.data(), digestSize, cursor);
        if (IsError(status)) {
            // On a digest failure out is cleared, so the caller is never left with associated data
            // that lacks its final part.
            out.Clear();
            return status;
        }
    }
    return kSuccess;
}

}  // namespace pellan
