#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "hostlink/codec/MessageHeader.h"

namespace Quolm::VESKA::Common {

// The reply to a forwarded request (kinds 3 and 10 share one layout).
enum class ResponseKind : std::uint8_t {
    Command = static_cast<std::uint8_t>(MessageKind::CommandResponse),
    Authorization = static_cast<std::uint8_t>(MessageKind::AuthorizationResponse),
};

struct Response {
    MessageAddresses addresses{};
    std::uint32_t requestId = 0;
    std::uint16_t status = 0;
    std::string_view headerBlock{};
    std::span<const std::uint8_t> body{};
};

// Refuses a header block over 65535 bytes or a body over 4 GiB - 1 ("buffer too small"). The
// stated body length is 12 + header block + body, capped at 0xFFFFFFFF.
std::uint64_t EncodedSize(const Response& response);
std::size_t Encode(std::span<std::uint8_t> out, ResponseKind kind, const Response& response);
Message Build(ResponseKind kind, const Response& response);

// For peers and tests; views into `message`.
Response DecodeResponse(MessageBytes message);

}  // namespace Quolm::VESKA::Common
