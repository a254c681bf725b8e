#pragma once

#include <cstdint>
#include <string>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

// What the host link hands to the service's front end. Every call runs on the link's reader
// thread, which reads nothing more until it returns, so implementations take the request over
// and return at once.
class RequestHandler {
  public:
    // The link state: 0 disconnected, 1 connected.
    virtual std::int32_t OnStateChange(std::int32_t state) = 0;
    // `path` is the address the request was sent to. The body may be moved from; whatever is
    // left in it is wiped when the call returns. 0 once the request has been taken over.
    virtual std::int32_t OnAuthorizationRequest(std::uint32_t requestId, const std::string& method,
                                                const std::string& path, const std::string& headers,
                                                SecureBuffer& body) = 0;
    // `path` is the request's target.
    virtual std::int32_t OnCommandRequest(std::uint32_t requestId, const std::string& method,
                                          const std::string& path, const std::string& headers,
                                          SecureBuffer& body) = 0;
    virtual ~RequestHandler() = default;
};

}  // namespace pellan
