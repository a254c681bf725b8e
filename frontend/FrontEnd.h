#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/frame/SecureBuffer.h"
#include "frontend/RequestWorker.h"
#include "frontend/ServiceLink.h"
#include "frontend/SessionRegistry.h"
#include "hostlink/binding/RequestHandler.h"

namespace pellan {

class CpInterface;

// The one object through which the host link reaches the front end. Every forwarded request runs
// on a detached thread of its own (no pool, no queue); each connection registers the service's
// two addresses on a registration thread, because the acknowledgements arrive on the very
// reader thread that reports the connection.
class FrontEnd final : public RequestHandler {
  public:
    static constexpr const char* kAccessTokenPath = "auth/quolm/security";
    static constexpr const char* kResourcePath = "quolm/security";

    explicit FrontEnd(SessionRegistry& registry = SessionRegistry::Instance(),
                      WorkerStarter startWorker = StartDetachedWorker);
    // Stops first when Stop was not called.
    ~FrontEnd() override;
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    // The service's binding, through which replies and registrations go; null detaches it. The
    // binding must outlive its use here: detach it (or Stop) before it is destroyed.
    void SetService(CpInterface* service);
    // Any other host link, with the same lifetime rule.
    void SetLink(HostLink* link);

    std::int32_t OnStateChange(std::int32_t state) override;
    std::int32_t OnAuthorizationRequest(std::uint32_t requestId, const std::string& method,
                                        const std::string& path, const std::string& headers,
                                        SecureBuffer& body) override;
    std::int32_t OnCommandRequest(std::uint32_t requestId, const std::string& method,
                                  const std::string& path, const std::string& headers,
                                  SecureBuffer& body) override;

    // Each takes its own copies of the texts and moves the body out of the caller's buffer, and
    // starts the worker. 0 once it runs; -1 when it could not be started, and the request then
    // gets no reply.
    std::int32_t LaunchCommandRequest(std::uint32_t requestId, const std::string& method,
                                      const std::string& path, const std::string& headers,
                                      SecureBuffer& body) noexcept;
    std::int32_t LaunchAuthorizationRequest(std::uint32_t requestId, const std::string& method,
                                            const std::string& path, const std::string& headers,
                                            SecureBuffer& body) noexcept;

    // Called when the service stops, after the host link has been torn down: no later
    // registration starts, the link is detached (replies still being worked on are dropped),
    // the registration thread is joined and the session registry's expiry thread stopped.
    void Stop();

  private:
    std::int32_t Launch(ExchangeKind kind, std::uint32_t requestId, const std::string& method,
                        const std::string& path, const std::string& headers,
                        SecureBuffer& body) noexcept;
    void RegisterAddresses() noexcept;

    const std::string accessTokenPath_ = kAccessTokenPath;
    const std::string resourcePath_ = kResourcePath;
    SessionRegistry& registry_;
    const WorkerStarter startWorker_;
    // Shared with every worker, which may outlive this object.
    const std::shared_ptr<ServiceLink> link_ = std::make_shared<ServiceLink>();
    std::unique_ptr<HostLink> serviceLink_;
    std::atomic<bool> stopping_ = false;
    std::mutex threadLock_;
    std::thread registrationThread_;
};

}  // namespace pellan
