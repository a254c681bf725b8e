#include "frontend/FrontEnd.h"

#include <system_error>
#include <utility>

#include "hostlink/binding/CpInterface.h"
#include "hostlink/endpoint/CpTypes.h"

namespace pellan {

using Quolm::VESKA::Common::kCpFailed;
using Quolm::VESKA::Common::kCpOk;

namespace {
constexpr std::int32_t kLinkConnected = 1;
}  // namespace

FrontEnd::FrontEnd(SessionRegistry& registry, WorkerStarter startWorker)
    : registry_(registry), startWorker_(startWorker) {}

FrontEnd::~FrontEnd() {
    Stop();
}

void FrontEnd::SetService(CpInterface* service) {
    std::unique_ptr<HostLink> replacement = service != nullptr ? MakeHostLink(*service) : nullptr;
    link_->Attach(replacement.get());
    // The old adapter is out of use once Attach has returned.
    serviceLink_ = std::move(replacement);
}

void FrontEnd::SetLink(HostLink* link) {
    link_->Attach(link);
    serviceLink_.reset();
}

std::int32_t FrontEnd::OnStateChange(std::int32_t state) {
    if (state != kLinkConnected) {
        return kCpOk;
    }
    {
        std::lock_guard guard(threadLock_);
        // The earlier connection's registrations are bounded by their acknowledgement waits.
        if (registrationThread_.joinable()) {
            registrationThread_.join();
        }
        try {
            registrationThread_ = std::thread(&FrontEnd::RegisterAddresses, this);
        } catch (const std::system_error&) {
            // Without a thread the addresses are registered at the next connection.
        }
    }
    registry_.StartExpiry();
    return kCpOk;
}

void FrontEnd::RegisterAddresses() noexcept {
    if (stopping_) {
        return;
    }
    // Unacknowledged registrations wait for the next connection.
    link_->Register(accessTokenPath_);
    link_->Register(resourcePath_);
    link_->LinkAccessToken(resourcePath_, accessTokenPath_);
}

std::int32_t FrontEnd::OnAuthorizationRequest(std::uint32_t requestId, const std::string& method,
                                              const std::string& path, const std::string& headers,
                                              SecureBuffer& body) {
    return LaunchAuthorizationRequest(requestId, method, path, headers, body);
}

std::int32_t FrontEnd::OnCommandRequest(std::uint32_t requestId, const std::string& method,
                                        const std::string& path, const std::string& headers,
                                        SecureBuffer& body) {
    return LaunchCommandRequest(requestId, method, path, headers, body);
}

std::int32_t FrontEnd::LaunchCommandRequest(std::uint32_t requestId, const std::string& method,
                                            const std::string& path, const std::string& headers,
                                            SecureBuffer& body) noexcept {
    return Launch(ExchangeKind::Command, requestId, method, path, headers, body);
}

std::int32_t FrontEnd::LaunchAuthorizationRequest(std::uint32_t requestId,
                                                  const std::string& method,
                                                  const std::string& path,
                                                  const std::string& headers,
                                                  SecureBuffer& body) noexcept {
    return Launch(ExchangeKind::Authorization, requestId, method, path, headers, body);
}

std::int32_t FrontEnd::Launch(ExchangeKind kind, std::uint32_t requestId, const std::string& method,
                              const std::string& path, const std::string& headers,
                              SecureBuffer& body) noexcept {
    try {
        // The body is moved, never copied: it may be hundreds of MiB.
        auto request = std::make_unique<ForwardedRequest>(kind, requestId, method, path, headers,
                                                          std::move(body), link_);
        startWorker_(std::move(request));
        return kCpOk;
    } catch (...) {
        // No memory for the copies, or no thread (std::system_error): what was taken over has
        // been wiped with the request, and the host hears of the failure instead of a reply.
        body.Clear();
        return kCpFailed;
    }
}

void FrontEnd::Stop() {
    stopping_ = true;
    link_->Attach(nullptr);
    std::thread registration;
    {
        std::lock_guard guard(threadLock_);
        registration = std::move(registrationThread_);
    }
    if (registration.joinable()) {
        if (registration.get_id() == std::this_thread::get_id()) {
            registration.detach();
        } else {
            registration.join();
        }
    }
    registry_.StopExpiry();
}

}  // namespace pellan
