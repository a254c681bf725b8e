/*
 * Adapts the service's CpInterface to the HostLink interface and guards the front end's access to
 * whichever link is attached. CpInterfaceLink only forwards each call to the referenced
 * CpInterface, which must outlive it. ServiceLink holds a raw pointer under a shared_mutex, and
 * each caller keeps the shared side for the whole forwarded call. Because of this, Attach, which
 * takes the exclusive side, waits until calls in flight return before it swaps the pointer.
 */
#include "frontend/ServiceLink.h"

#include <mutex>

#include "hostlink/binding/CpInterface.h"
#include "hostlink/binding/ObxCpException.h"
#include "hostlink/endpoint/CpTypes.h"

namespace pellan {
namespace {

using Quolm::OBX::ObxCpException;
using Quolm::VESKA::Common::kCpFailed;

class CpInterfaceLink final : public HostLink {
  public:
    explicit CpInterfaceLink(CpInterface& service) noexcept : service_(service) {}

    std::int32_t SendCommandResponse(std::uint32_t requestId,
                                     const WebResponse& response) override {
        return service_.SendCommandResponse(requestId, response);
    }
    std::int32_t SendAuthorizationResponse(std::uint32_t requestId,
                                           const WebResponse& response) override {
        return service_.SendAuthorizationResponse(requestId, response);
    }
    std::int32_t Register(const std::string& address) override {
        return service_.Register(address);
    }
    std::int32_t LinkAccessToken(const std::string& resourcePath,
                                 const std::string& accessTokenPath) override {
        return service_.LinkAccessToken(resourcePath, accessTokenPath);
    }

  private:
    // A reference without ownership: the CpInterface is neither copied nor destroyed here.
    CpInterface& service_;
};

}  // namespace

std::unique_ptr<HostLink> MakeHostLink(CpInterface& service) {
    return std::make_unique<CpInterfaceLink>(service);
}

void ServiceLink::Attach(HostLink* link) {
    std::unique_lock guard(lock_);
    link_ = link;
}

HostLink& ServiceLink::Require() const {
    // Callers hold lock_ in shared mode, so link_ cannot change between this check and the use of
    // the returned reference.
    if (link_ == nullptr) {
        throw ObxCpException(Quolm::OBX::kCpNotInitialized);
    }
    return *link_;
}

std::int32_t ServiceLink::SendCommandResponse(std::uint32_t requestId,
                                              const WebResponse& response) {
    std::shared_lock guard(lock_);
    return Require().SendCommandResponse(requestId, response);
}

std::int32_t ServiceLink::SendAuthorizationResponse(std::uint32_t requestId,
                                                    const WebResponse& response) {
    std::shared_lock guard(lock_);
    return Require().SendAuthorizationResponse(requestId, response);
}

std::int32_t ServiceLink::Register(const std::string& address) {
    try {
        std::shared_lock guard(lock_);
        return Require().Register(address);
    } catch (const ObxCpException&) {
        return kCpFailed;
    }
}

std::int32_t ServiceLink::LinkAccessToken(const std::string& resourcePath,
                                          const std::string& accessTokenPath) {
    try {
        std::shared_lock guard(lock_);
        return Require().LinkAccessToken(resourcePath, accessTokenPath);
    } catch (const ObxCpException&) {
        return kCpFailed;
    }
}

}  // namespace pellan
