#pragma once

#include <cstdint>
#include <string>

#include "engine/frame/SecureBuffer.h"
#include "frontend/WebExchange.h"

namespace pellan {

// Where the replies go: the host link's two reply senders. Each answers the sender's result.
class ReplySink {
  public:
    virtual ~ReplySink() = default;
    virtual std::int32_t SendCommandResponse(std::uint32_t requestId,
                                             const WebResponse& response) = 0;
    virtual std::int32_t SendAuthorizationResponse(std::uint32_t requestId,
                                                   const WebResponse& response) = 0;
};

// The result a request gets when its reply could not be handed over (the link went away).
inline constexpr std::int32_t kReplyNotSent = -1;

// Each runs one forwarded request through the pipeline and hands its reply to the sink,
// answering the sink's result (kReplyNotSent when the sink raised). The texts and the body are
// taken over: whatever is left of them is cleared, the body wiped.
std::int32_t HandleCommandRequest(ReplySink& sink, std::uint32_t requestId, std::string method,
                                  std::string path, std::string headers,
                                  SecureBuffer body) noexcept;
std::int32_t HandleAuthorizationRequest(ReplySink& sink, std::uint32_t requestId,
                                        std::string method, std::string path, std::string headers,
                                        SecureBuffer body) noexcept;

}  // namespace pellan
