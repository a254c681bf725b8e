#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "hostlink/codec/CodecError.h"
#include "hostlink/codec/Limits.h"
#include "hostlink/codec/MessageHeader.h"

namespace Quolm::VESKA::Common {

// The stated body length is informational (receivers never read it), so a sum that outgrows
// its 32 bits is capped instead of wrapping to a small, misleading value.
inline std::uint32_t SaturatedLength(std::uint64_t length) noexcept {
    return static_cast<std::uint32_t>(std::min(length, kMax32BitLength));
}

// Exact size of a message whose body has `bodyBytes` bytes. Callers have already bounded every
// part of the body by its length field, so the 64-bit sum cannot wrap.
inline std::uint64_t MessageSize(const MessageAddresses& addresses, std::uint64_t bodyBytes) {
    CheckAddressLengths(addresses.destination, addresses.source);
    return CheckMessageLength(kMessageHeaderSize + addresses.destination.size() +
                              addresses.source.size() + bodyBytes);
}

// Writers fill the caller's buffer only when the whole message fits, so a refused message
// leaves nothing half-written behind.
inline void RequireRoom(std::span<const std::uint8_t> out, std::uint64_t size) {
    if (out.size() < size) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
}

// One allocation of exactly the final size, filled front to back.
template <typename Fields>
Message BuildExact(const Fields& fields) {
    Message message(static_cast<std::size_t>(EncodedSize(fields)));
    Encode(message, fields);
    return message;
}

template <typename Kind, typename Fields>
Message BuildExact(Kind kind, const Fields& fields) {
    Message message(static_cast<std::size_t>(EncodedSize(fields)));
    Encode(message, kind, fields);
    return message;
}

}  // namespace Quolm::VESKA::Common
