#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "engine/frame/SecureBuffer.h"
#include "hostlink/binding/ObxCpException.h"
#include "hostlink/binding/RequestHandler.h"
#include "hostlink/endpoint/CpTypes.h"

namespace pellan {

// The service's hold on the host link: creates and destroys the endpoint, turns its callbacks
// into calls of the front end's RequestHandler, and sends replies and registrations for it.
//
// Operations other than Create and Destroy raise Quolm::OBX::ObxCpException when there is no
// endpoint. They may run on any thread, also while Destroy runs: Destroy waits for calls in
// progress, and calls that come later raise instead of touching a freed endpoint.
class CpInterface {
  public:
    explicit CpInterface(RequestHandler* handler = nullptr) noexcept : handler_(handler) {}
    ~CpInterface();

    CpInterface(const CpInterface&) = delete;
    CpInterface& operator=(const CpInterface&) = delete;

    void SetHandler(RequestHandler* handler) noexcept { handler_ = handler; }

    // 0 at once when an endpoint exists; otherwise CpCreate's result (0, -1, or -3 when the host
    // service is not installed).
    std::int32_t Create();
    // Must not be called from a RequestHandler call.
    void Destroy();

    // The body is sent up to its first NUL.
    std::int32_t SendCommandResponse(std::uint32_t requestId, std::uint32_t status,
                                     std::string_view headers, const SecureBuffer& body);
    std::int32_t SendAuthorizationResponse(std::uint32_t requestId, std::uint32_t status,
                                           std::string_view headers, const SecureBuffer& body);
    // For any reply record with `status`, `headers` and `body` members.
    template <typename Reply>
    std::int32_t SendCommandResponse(std::uint32_t requestId, const Reply& reply) {
        return SendCommandResponse(requestId, reply.status, reply.headers, reply.body);
    }
    template <typename Reply>
    std::int32_t SendAuthorizationResponse(std::uint32_t requestId, const Reply& reply) {
        return SendAuthorizationResponse(requestId, reply.status, reply.headers, reply.body);
    }

    // Blocks until the host acknowledges, at most about 2 seconds; 0 when it did.
    std::int32_t Register(const std::string& address);
    std::int32_t LinkAccessToken(const std::string& resourcePath,
                                 const std::string& accessTokenPath);

  private:
    using Sender = decltype(Quolm::VESKA::Common::CpObject::SendCommandResponse);

    std::int32_t SendReply(Sender Quolm::VESKA::Common::CpObject::*operation,
                           std::uint32_t requestId, std::uint32_t status, std::string_view headers,
                           const SecureBuffer& body);
    // The live endpoint; raises when there is none. Call with `lock_` held shared.
    Quolm::VESKA::Common::CpObject* Require() const;

    static std::int32_t CommandRequestArrived(std::uint32_t requestId, const char* method,
                                              const char* target, const char* headers,
                                              std::uint32_t bodyLength, const std::uint8_t* body,
                                              Quolm::VESKA::Common::CpCallbacks* self);
    static std::int32_t AuthorizationRequestArrived(std::uint32_t requestId, const char* method,
                                                    const char* destination, const char* headers,
                                                    std::uint32_t bodyLength,
                                                    const std::uint8_t* body,
                                                    Quolm::VESKA::Common::CpCallbacks* self);
    static std::int32_t LinkStateChanged(std::int32_t state,
                                         Quolm::VESKA::Common::CpCallbacks* self);

    RequestHandler* handler_;
    mutable std::shared_mutex lock_;
    Quolm::VESKA::Common::CpObject* cpObject_ = nullptr;
    Quolm::VESKA::Common::CpCallbacks callbacks_{};
};

}  // namespace pellan
