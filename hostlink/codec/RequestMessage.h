#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "hostlink/codec/MessageHeader.h"

namespace Quolm::VESKA::Common {

// A web request forwarded by the host (kinds 2 and 9 share one layout).
enum class RequestKind : std::uint8_t {
    Command = static_cast<std::uint8_t>(MessageKind::CommandRequest),
    Authorization = static_cast<std::uint8_t>(MessageKind::AuthorizationRequest),
};

// Texts and body are views into the message they were read from, or that is to be written.
struct Request {
    MessageAddresses addresses{};
    std::uint32_t requestId = 0;
    std::uint8_t methodCode = 0;
    std::string_view headerBlock{};
    std::string_view target{};
    std::span<const std::uint8_t> body{};
};

// One reader per field. Each checks that its field lies inside the message.
std::uint32_t ReadRequestId(MessageBytes message);
std::uint8_t ReadMethodCode(MessageBytes message);
std::string_view ReadRequestHeaderBlock(MessageBytes message);
std::string_view ReadRequestTarget(MessageBytes message);
// The body inside `message`; checking it also proves the header block and target fit.
std::span<const std::uint8_t> ReadRequestBody(MessageBytes message);

Request DecodeRequest(MessageBytes message);

// Requests travel host to service; the writers serve test peers and the fuzzer. The stated body
// length is the body's true length, or 0xFFFFFFFF when that does not fit.
std::uint64_t EncodedSize(const Request& request);
std::size_t Encode(std::span<std::uint8_t> out, RequestKind kind, const Request& request);
Message Build(RequestKind kind, const Request& request);

}  // namespace Quolm::VESKA::Common
