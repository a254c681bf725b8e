/*
 * Binds the host endpoint's C-style callback table to a RequestHandler and guards the endpoint
 * pointer with a shared_mutex. Create fills `callbacks_` with `this` as context and three static
 * entry points, then stores the CpObject that CpCreate hands back. Arriving requests go from those
 * entry points through Owner and HandOver, which copies the strings and body before calling the
 * handler. Outgoing calls take the lock shared and fetch the endpoint through Require. Destroy
 * clears the pointer under the exclusive lock, destroys the endpoint outside it, then wipes the
 * callback table.
 */
#include "hostlink/binding/CpInterface.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "hostlink/transport/CpFactory.h"

namespace pellan {

using Quolm::OBX::kCpNotInitialized;
using Quolm::OBX::ObxCpException;
using Quolm::VESKA::Common::CpCallbacks;
using Quolm::VESKA::Common::CpObject;
using Quolm::VESKA::Common::kCpFailed;
using Quolm::VESKA::Common::kCpOk;

namespace {

// Selects which RequestHandler method HandOver calls.
enum class Arrival { Command, Authorization };

// Null C strings become empty strings. The body is copied only when both length and pointer are
// non-zero, so a length of 5 with a null pointer gives an empty buffer. The copies are made before
// the handler check, so a null handler still returns kCpFailed. Otherwise the handler's own result
// is returned.
template <Arrival kind>
std::int32_t HandOver(RequestHandler* handler, std::uint32_t requestId, const char* method,
                      const char* path, const char* headers, std::uint32_t bodyLength,
                      const std::uint8_t* body) {
    try {
        const std::string methodText(method == nullptr ? "" : method);
        const std::string pathText(path == nullptr ? "" : path);
        const std::string headerText(headers == nullptr ? "" : headers);
        // The endpoint's body dies with its receive buffer, so the front end gets its own copy.
        SecureBuffer copy;
        if (bodyLength != 0 && body != nullptr) {
            copy = SecureBuffer(body, bodyLength);
        }
        if (handler == nullptr) {
            return kCpFailed;
        }
        return kind == Arrival::Command
                   ? handler->OnCommandRequest(requestId, methodText, pathText, headerText, copy)
                   : handler->OnAuthorizationRequest(requestId, methodText, pathText, headerText,
                                                     copy);
    } catch (...) {
        // Nothing may unwind into the endpoint's C-style callback table.
        return kCpFailed;
    }
}

// `context` was set to the owning CpInterface in Create, and the endpoint passes the same table
// back with each callback.
CpInterface& Owner(CpCallbacks* callbacks) {
    return *static_cast<CpInterface*>(callbacks->context);
}

}  // namespace

CpInterface::~CpInterface() {
    Destroy();
}

// Takes the lock exclusively, so it cannot overlap Destroy or an outgoing call. A second call
// while an endpoint exists returns kCpOk without touching `callbacks_`.
std::int32_t CpInterface::Create() {
    std::unique_lock guard(lock_);
    if (cpObject_ != nullptr) {
        return kCpOk;
    }
    // The table is reset before it is filled, so no field keeps a value from an earlier Create.
    callbacks_ = CpCallbacks{};
    callbacks_.size = CpCallbacks::kSize;
    callbacks_.context = this;
    callbacks_.CommandRequestArrived = &CpInterface::CommandRequestArrived;
    callbacks_.AuthorizationRequestArrived = &CpInterface::AuthorizationRequestArrived;
    callbacks_.LinkStateChanged = &CpInterface::LinkStateChanged;
    // Callbacks that arrive before this returns may start threads that use the endpoint; they
    // wait on the lock until the pointer is stored.
    CpObject* object = nullptr;
    const std::int32_t result = Quolm::VESKA::Common::CpCreate(&callbacks_, &object);
    // The pointer is stored whatever CpCreate returns; it stays null unless CpCreate set `object`.
    cpObject_ = object;
    return result;
}

void CpInterface::Destroy() {
    CpObject* object = nullptr;
    {
        // Waits for calls in progress; later ones find no endpoint and raise.
        std::unique_lock guard(lock_);
        // Leaves null behind, so any call that takes the lock after this finds no endpoint in
        // Require and raises.
        object = std::exchange(cpObject_, nullptr);
    }
    // Outside the lock: the reader delivers until it is joined, and what it starts may try to
    // use the endpoint meanwhile.
    Quolm::VESKA::Common::CpDestroy(object);
    // Retakes the exclusive lock before wiping, so the wipe cannot overlap a Create that refills
    // `callbacks_`.
    std::unique_lock guard(lock_);
    Wipe(&callbacks_, sizeof(callbacks_));
}

CpObject* CpInterface::Require() const {
    if (cpObject_ == nullptr) {
        throw ObxCpException(kCpNotInitialized);
    }
    return cpObject_;
}

// The member pointer selects the command or authorization sender. The shared lock is held across
// the send, so Destroy waits until it ends. The status is narrowed to 16 bits, so 70000 would go
// out as 4464. The body length is the size of its text view, which stops at the first NUL, so a
// buffer holding "ab", NUL, "cd" sends 2 bytes.
std::int32_t CpInterface::SendReply(Sender CpObject::*operation, std::uint32_t requestId,
                                    std::uint32_t status, std::string_view headers,
                                    const SecureBuffer& body) {
    std::shared_lock guard(lock_);
    CpObject* object = Require();
    const auto bodyLength = static_cast<std::uint32_t>(body.TextView().size());
    return (object->*operation)(requestId, static_cast<std::uint16_t>(status),
                                static_cast<std::uint32_t>(headers.size()), headers.data(),
                                bodyLength, reinterpret_cast<const char*>(body.data()), object);
}

std::int32_t CpInterface::SendCommandResponse(std::uint32_t requestId, std::uint32_t status,
                                              std::string_view headers, const SecureBuffer& body) {
    return SendReply(&CpObject::SendCommandResponse, requestId, status, headers, body);
}

std::int32_t CpInterface::SendAuthorizationResponse(std::uint32_t requestId, std::uint32_t status,
                                                    std::string_view headers,
                                                    const SecureBuffer& body) {
    return SendReply(&CpObject::SendAuthorizationResponse, requestId, status, headers, body);
}

// Same locking as SendReply; the endpoint also receives a null second argument and itself as the
// last argument.
std::int32_t CpInterface::Register(const std::string& address) {
    std::shared_lock guard(lock_);
    CpObject* object = Require();
    return object->Register(address.c_str(), nullptr, object);
}

std::int32_t CpInterface::LinkAccessToken(const std::string& resourcePath,
                                          const std::string& accessTokenPath) {
    std::shared_lock guard(lock_);
    CpObject* object = Require();
    return object->LinkAccessToken(resourcePath.c_str(), accessTokenPath.c_str(), object);
}

// The endpoint's `target` is handed to the handler as its `path`.
std::int32_t CpInterface::CommandRequestArrived(std::uint32_t requestId, const char* method,
                                                const char* target, const char* headers,
                                                std::uint32_t bodyLength, const std::uint8_t* body,
                                                CpCallbacks* self) {
    return HandOver<Arrival::Command>(Owner(self).handler_, requestId, method, target, headers,
                                      bodyLength, body);
}

std::int32_t CpInterface::AuthorizationRequestArrived(std::uint32_t requestId, const char* method,
                                                      const char* destination, const char* headers,
                                                      std::uint32_t bodyLength,
                                                      const std::uint8_t* body, CpCallbacks* self) {
    return HandOver<Arrival::Authorization>(Owner(self).handler_, requestId, method, destination,
                                            headers, bodyLength, body);
}

// Unlike HandOver, this checks for a null handler before the try block; any exception from the
// handler becomes kCpFailed.
std::int32_t CpInterface::LinkStateChanged(std::int32_t state, CpCallbacks* self) {
    RequestHandler* handler = Owner(self).handler_;
    if (handler == nullptr) {
        return kCpFailed;
    }
    try {
        return handler->OnStateChange(state);
    } catch (...) {
        return kCpFailed;
    }
}

}  // namespace pellan
