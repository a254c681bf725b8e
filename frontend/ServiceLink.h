#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "frontend/RequestEntry.h"

namespace pellan {

class CpInterface;

// What the front end needs of the host link: the two reply senders and the registrations.
class HostLink : public ReplySink {
  public:
    // Each blocks until the host acknowledges, or gives up; 0 when it acknowledged.
    virtual std::int32_t Register(const std::string& address) = 0;
    virtual std::int32_t LinkAccessToken(const std::string& resourcePath,
                                         const std::string& accessTokenPath) = 0;
};

// The host link of the service's CpInterface.
std::unique_ptr<HostLink> MakeHostLink(CpInterface& service);

// The one way from the front end's threads to the host link. Request workers and registration
// threads may outlive the link (workers are never waited for), so they reach it only through
// here: Attach(nullptr) waits for the calls in progress, and every later call finds no link.
// Then a reply is refused with Quolm::OBX::ObxCpException, as the binding itself does once its
// endpoint is gone, and a registration answers -1.
class ServiceLink final : public HostLink {
  public:
    // Replaces the link; the old one is no longer used once this returns.
    void Attach(HostLink* link);

    std::int32_t SendCommandResponse(std::uint32_t requestId, const WebResponse& response) override;
    std::int32_t SendAuthorizationResponse(std::uint32_t requestId,
                                           const WebResponse& response) override;
    // The binding's refusal without an endpoint is answered as -1 too.
    std::int32_t Register(const std::string& address) override;
    std::int32_t LinkAccessToken(const std::string& resourcePath,
                                 const std::string& accessTokenPath) override;

  private:
    HostLink& Require() const;

    mutable std::shared_mutex lock_;
    HostLink* link_ = nullptr;
};

}  // namespace pellan
