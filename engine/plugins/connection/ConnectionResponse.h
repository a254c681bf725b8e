#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

// The largest response body either kind keeps (80 MiB).
inline constexpr std::uint32_t kMaxResponseBodyLength = 0x5000000;
// The longest response header text a response keeps.
inline constexpr std::uint32_t kMaxResponseHeaderLength = 32768;

// One HTTP response: status, header text and body text (or none). Two kinds differ in the body
// they accept: a JSON response takes only a JSON object, a raw response any text.
class ConnectionResponse {
  public:
    ConnectionResponse() = default;
    ConnectionResponse(const ConnectionResponse&) = delete;
    ConnectionResponse& operator=(const ConnectionResponse&) = delete;

    virtual ~ConnectionResponse() = default;
    // Keeps a copy of the body when this kind accepts it; otherwise the response is unchanged.
    virtual void SetBody(EngineStatus& status, std::uint32_t len, const std::uint8_t* data);

    // The same as SetBody for the first length bytes of storage, but takes storage over instead
    // of copying it; storage must hold at least length + 1 bytes. On failure storage stays as it
    // was, so that another kind can try it.
    void AdoptBody(EngineStatus& status, SecureBuffer& storage, std::size_t length);

    // StringTooLong for a text longer than kMaxResponseHeaderLength; OutOfMemory when the copy
    // cannot be made.
    EngineStatus SetHeaderText(std::string_view text) noexcept;
    void SetHttpStatus(std::uint32_t status) noexcept { httpStatus_ = status; }

    bool HasBody() const noexcept { return !body_.empty(); }
    // The body text without its terminator; empty when there is none.
    std::string_view BodyText() const noexcept {
        return {reinterpret_cast<const char*>(body_.data()), bodyLength_};
    }
    bool HasHeaderText() const noexcept { return !headerText_.empty(); }
    std::string_view HeaderText() const noexcept { return headerText_.TextView(); }
    std::uint32_t HttpStatus() const noexcept { return httpStatus_; }

  protected:
    // Whether this kind takes the len bytes at data; keep receives how many of them form the
    // text (0 with success: no body text).
    virtual EngineStatus Accept(std::uint32_t len, const std::uint8_t* data,
                                std::size_t& keep) const = 0;

  private:
    // The body text followed by one NUL (and possibly unused room), or empty for no body.
    SecureBuffer body_;
    std::size_t bodyLength_ = 0;
    SecureBuffer headerText_;
    std::uint32_t httpStatus_ = 0;
};

// Takes only a JSON object of 1 to kMaxResponseBodyLength bytes: TransferFailed for no data,
// InvalidRequestBody for more, InvalidResponseBody for anything but a JSON object.
class JsonConnectionResponse final : public ConnectionResponse {
  protected:
    EngineStatus Accept(std::uint32_t len, const std::uint8_t* data,
                        std::size_t& keep) const override;
};

// Takes the text up to its first NUL: no bytes or an empty text give no body text, more than
// kMaxResponseBodyLength bytes StringTooLong, null data NullArgument.
class RawConnectionResponse final : public ConnectionResponse {
  protected:
    EngineStatus Accept(std::uint32_t len, const std::uint8_t* data,
                        std::size_t& keep) const override;
};

// The response for the first length bytes of storage (which holds at least length + 1): a JSON
// response when they are a JSON object, a raw one otherwise. storage is taken over on success.
EngineStatus MakeConnectionResponse(SecureBuffer& storage, std::size_t length,
                                    std::unique_ptr<ConnectionResponse>& response) noexcept;

}  // namespace pellan
