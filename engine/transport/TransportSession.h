#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame/EngineObject.h"
#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/connection/ConnectionProvider.h"
#include "engine/plugins/connection/ConnectionResponse.h"
#include "engine/plugins/connection/HeaderEntry.h"

namespace pellan {

enum class SessionState : std::uint32_t {
    Idle = 0,
    Sending = 1,
    ResponseReady = 2,
};

// Limits of the transport entry points, in characters.
inline constexpr std::size_t kMaxTransportUrlLength = 0x4000;
inline constexpr std::size_t kMaxTransportServerKeyLength = 0x10000;
inline constexpr std::size_t kMaxTransportHeadersLength = 0x8000;
inline constexpr std::size_t kMaxTransportRequestBodyLength = 0x5000000;
inline constexpr std::size_t kMaxTransportDescriptorsLength = 0x2000;
inline constexpr std::uint32_t kMaxTransportTimeoutMs = 120000;
inline constexpr std::uint32_t kMaxMethodIndex = method::Options;

// What a send reports to its caller; sizes include the terminator (0 for no body text).
struct SendResult {
    std::uint32_t httpStatus = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t bodySize = 0;
};

// The engine's handle on one HTTPS endpoint: URL, method, time-out, optional server key and
// headers, the connection that sends, and the last response. All operations run under the
// engine lock; Send gives it up for the transfer, during which Cancel (from Abort or Destroy on
// another thread) may run. A session whose connection could not be replaced after a cancel
// answers GeneralFailure to everything but Cancel and release.
class TransportSession final : public EngineObject {
  public:
    TransportSession() noexcept;
    ~TransportSession() override;

    EngineObjectType type() const override { return EngineObjectType::TransportSession; }
    // Cancels a request in flight, then deletes the session.
    void release() override;

    // InvalidUrl unless url begins with "https://" (any case); GeneralFailure without a
    // connection factory or connection; then the connection's own status.
    EngineStatus Initialise(const char* url, std::uint32_t method, std::uint32_t timeoutMs);
    // StringTooLong for a key over kMaxTransportServerKeyLength; an empty key changes nothing;
    // otherwise the connection's verdict (InvalidServerKey leaves the session without a key).
    EngineStatus SetServerKey(const char* serverKey);
    // WrongSessionState while Sending; otherwise as Initialise for url and SetServerKey for
    // serverKey (when not null).
    EngineStatus SetUrl(const char* url, const char* serverKey);
    EngineStatus SetMethod(std::uint32_t method);
    // Replaces the headers by the members of a JSON object of strings ("" for none):
    // NullArgument for other text, which leaves no headers at all.
    EngineStatus SetHeaders(const char* headers);
    // Builds the body and sends it. Returns Aborted without touching the session again when the
    // request was cancelled: by then the session may be gone.
    EngineStatus Send(const char* requestBody, std::uint32_t requestFormat, const char* descriptors,
                      SendResult& result);
    EngineStatus GetResponseHeader(std::uint32_t bufferSize, char* buffer) const;
    EngineStatus GetResponseBody(std::uint32_t bufferSize, char* buffer) const;
    // Ends the request in flight, if any: the send returns Aborted, the session gets a new
    // connection with its URL, method, time-out, key and headers and becomes Idle.
    EngineStatus Cancel();

    SessionState state() const noexcept { return state_; }

  private:
    EngineStatus CancelTransfer(bool replaceConnection);
    EngineStatus MakeConnection();
    EngineStatus CheckUsable(bool refuseWhileSending) const;
    EngineStatus CheckResponseReadable(std::uint32_t bufferSize) const;
    void ClearHeaders() noexcept;
    static EngineStatus Fetch(std::string_view text, std::uint32_t bufferSize, char* buffer);

    ConnectionProviderPtr connection_;
    std::unique_ptr<ConnectionResponse> response_;
    SessionState state_ = SessionState::Idle;
    std::string url_;
    std::uint32_t method_ = method::Get;
    // The PEM text as last set, with its terminator; empty for none.
    SecureBuffer serverKey_;
    std::uint32_t timeoutMs_ = kMaxTransportTimeoutMs;
    std::vector<HeaderEntry> headers_;
};

}  // namespace pellan
