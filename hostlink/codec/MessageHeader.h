#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/frame/WipingAllocator.h"
#include "hostlink/codec/FieldWriter.h"
#include "hostlink/codec/MessageKind.h"

namespace Quolm::VESKA::Common {

// One whole host message. Messages carry request and reply bodies and tokens, so their storage
// is wiped on release.
using Message = pellan::SecureVector<std::uint8_t>;
using MessageBytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kMessageHeaderSize = 9;

// Where a message goes and where it came from. A reply swaps the two of its request.
struct MessageAddresses {
    std::string_view destination{};
    std::string_view source{};

    bool operator==(const MessageAddresses&) const = default;
};

// Writes the 9 header bytes, the destination and the source; returns the bytes written.
// Raises "Dest Len Too Big", then "Src Len Too Big", then "buffer too small".
std::size_t WriteMessageHeader(std::span<std::uint8_t> out, const MessageAddresses& addresses,
                               std::uint32_t statedBodyLength, MessageKind kind);
void PutMessageHeader(FieldWriter& out, const MessageAddresses& addresses,
                      std::uint32_t statedBodyLength, MessageKind kind);

// The kind byte as it arrived (any value). An empty message is refused.
std::uint8_t ReadKind(MessageBytes message);
// Views into `message`; valid while it is.
std::string_view ReadDestination(MessageBytes message);
std::string_view ReadSource(MessageBytes message);
MessageAddresses ReadAddresses(MessageBytes message);
// What the sender put in the body-length field. Receivers never need it; peers and tests do.
std::uint32_t ReadStatedBodyLength(MessageBytes message);
// Offset of the body: 9 plus both address lengths, as the message itself states them. The body
// may still lie past the end; each field read checks that.
std::uint64_t BodyStart(MessageBytes message);

}  // namespace Quolm::VESKA::Common
