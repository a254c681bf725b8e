#pragma once

#include <cstdint>
#include <span>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

class CryptoPrimitives;
struct AccessPolicy;

// What a protected value's payload is authenticated with, from the value's current state.
struct AssociatedDataParts {
    std::uint32_t plainSize = 0;
    const AccessPolicy* policy = nullptr;
    // Whole owner records of 264 bytes; their number is the header's count.
    std::span<const std::uint8_t> ownerRecords;
    // The web owners JSON text with its terminator, or nothing.
    std::span<const std::uint8_t> webOwnersText;
    std::span<const std::uint8_t> tag;
};

// The AssociatedData: the first 86 header bytes the value's blob would have, the owner
// records, the web owners text, and SHA-256 of the tag when there is one. GeneralFailure for
// sizes that do not fit a blob, OutOfMemory, or the digest's status.
EngineStatus BuildAssociatedData(const AssociatedDataParts& parts, CryptoPrimitives& primitives,
                                 SecureBuffer& out);

}  // namespace pellan
