#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/frame/SecureBuffer.h"
#include "frontend/ServiceLink.h"
#include "frontend/WebExchange.h"

namespace pellan {

// One forwarded request with the front end's own copies of its parts, as a worker runs it. The
// header block carries the caller's token and the body its values, so whatever is left of them
// is wiped when the request ends, run or not.
struct ForwardedRequest {
    ForwardedRequest(ExchangeKind kind, std::uint32_t requestId, std::string method,
                     std::string path, std::string headers, SecureBuffer body,
                     std::shared_ptr<ServiceLink> link) noexcept
        : kind(kind),
          requestId(requestId),
          method(std::move(method)),
          path(std::move(path)),
          headers(std::move(headers)),
          body(std::move(body)),
          link(std::move(link)) {}
    ForwardedRequest(const ForwardedRequest&) = delete;
    ForwardedRequest& operator=(const ForwardedRequest&) = delete;
    ~ForwardedRequest();

    // Runs the pipeline and hands the reply to the link; a link that is gone drops the reply.
    void Run() noexcept;

    const ExchangeKind kind;
    const std::uint32_t requestId;
    std::string method;
    std::string path;
    std::string headers;
    SecureBuffer body;
    const std::shared_ptr<ServiceLink> link;
};

// Starts the request on a detached thread of its own. Raises std::system_error when no thread
// can be started; the request is destroyed then.
using WorkerStarter = void (*)(std::unique_ptr<ForwardedRequest> request);
void StartDetachedWorker(std::unique_ptr<ForwardedRequest> request);

}  // namespace pellan
