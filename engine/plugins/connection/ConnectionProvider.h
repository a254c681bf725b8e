#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/connection/ConnectionResponse.h"
#include "engine/plugins/connection/HeaderEntry.h"
#include "engine/plugins/connection/RequestHeaders.h"

namespace pellan {

class RequestBody;

// HTTP methods by the index a transport session keeps.
namespace method {
inline constexpr std::uint32_t Get = 0;
inline constexpr std::uint32_t Post = 1;
inline constexpr std::uint32_t Put = 2;
inline constexpr std::uint32_t Delete = 3;
inline constexpr std::uint32_t Head = 4;
inline constexpr std::uint32_t Options = 5;
}  // namespace method

inline constexpr std::uint32_t kDefaultTimeoutMs = 120000;

// One HTTPS connection of a transport session: the request target, time-out, server key and
// headers of the session, and the sending of one request at a time. Every operation writes its
// result into the status word passed first.
//
// Engine calls into a connection hold the engine lock. Abort is the one operation meant to run
// while another thread is inside Send; after it the caller must not touch the object again.
class ConnectionProvider {
  public:
    ConnectionProvider() = default;
    ConnectionProvider(const ConnectionProvider&) = delete;
    ConnectionProvider& operator=(const ConnectionProvider&) = delete;

    // Turns the header entries into the transfer's header list.
    virtual void BuildHeaderList(EngineStatus& status) = 0;
    // Cipher list and minimum TLS version; true on success.
    virtual bool ApplyTlsSettings() = 0;
    // Checks the len bytes at pem as a PEM RSA public key and keeps them as the server key.
    virtual void SetServerKeyPem(EngineStatus& status, std::uint32_t len, const char* pem) = 0;
    virtual ~ConnectionProvider() = default;
    // Stores the request target and prepares the transfer handle.
    virtual void Initialise(EngineStatus& status, const char* url, std::uint32_t method,
                            std::uint32_t timeoutMs) = 0;
    // Ends the Send in flight: it returns Aborted and destroys the connection. Without a Send in
    // flight the connection is destroyed at once.
    virtual void Abort(EngineStatus& status) = 0;
    // NullArgument for null text, InvalidServerKey for an empty text or one longer than
    // kMaxServerKeyLength; drops the key held so far, then SetServerKeyPem.
    virtual void SetServerKey(EngineStatus& status, const char* text) = 0;
    // Sends body and, on success, hands the response to *response.
    virtual void Send(EngineStatus& status, RequestBody* body,
                      std::unique_ptr<ConnectionResponse>* response) = 0;
    // Destroys the connection.
    virtual void Release() = 0;

    static constexpr std::size_t kMaxServerKeyLength = 65536;

    // Header entries: see RequestHeaders::Add.
    EngineStatus AddHeader(const HeaderEntry* entry) noexcept { return headers_.Add(entry); }
    void ClearHeaders() noexcept { headers_.Clear(); }
    void RemoveOnceHeaders() noexcept { headers_.RemoveOnce(); }
    std::span<const HeaderEntry> Headers() const noexcept { return headers_.Entries(); }

    // The session changes the target of later sends directly. GeneralFailure for a null url,
    // OutOfMemory when the copy cannot be made.
    EngineStatus SetUrl(const char* url) noexcept;
    void SetMethod(std::uint32_t method) noexcept { method_ = method; }

    const std::string& Url() const noexcept { return url_; }
    std::uint32_t Method() const noexcept { return method_; }
    std::uint32_t TimeoutMs() const noexcept { return timeoutMs_; }
    bool HasServerKey() const noexcept { return !serverKey_.empty(); }
    const SecureBuffer& ServerKey() const noexcept { return serverKey_; }

  protected:
    std::string url_;
    std::uint32_t method_ = method::Get;
    std::uint32_t timeoutMs_ = kDefaultTimeoutMs;
    // The PEM text exactly as the session gave it, without a terminator; empty for none.
    SecureBuffer serverKey_;
    RequestHeaders headers_;
};

struct ConnectionProviderRelease {
    void operator()(ConnectionProvider* connection) const noexcept { connection->Release(); }
};
using ConnectionProviderPtr = std::unique_ptr<ConnectionProvider, ConnectionProviderRelease>;

}  // namespace pellan
