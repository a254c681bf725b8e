#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/connection/HeaderEntry.h"
#include "engine/plugins/descriptors/PinningMode.h"

struct json_t;

namespace pellan {

// The body of one request: built from the page's template and data descriptors, then handed to
// the connection, which reads its text, its descriptor headers and its pinning mode. It lives
// for one send and must outlive that send, because the connection transfers the text in place.
class RequestBody {
  public:
    RequestBody() = default;
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;

    // Makes the text to send from the template of len bytes.
    virtual void SetBody(EngineStatus& status, std::uint32_t len, const char* text) = 0;
    virtual ~RequestBody() = default;
    // Stores the request target and the descriptors, then sets the body when there is one.
    virtual void Initialise(EngineStatus& status, std::uint32_t bodyLen, const char* body,
                            std::uint32_t descriptorsLen, const char* descriptors, const char* url,
                            std::uint8_t serverKeySet) = 0;
    // Sets the member at the dotted path of root to text converted to type. Only bodies built
    // from a JSON template have members to set; the others report NotImplemented.
    virtual void SetValue(EngineStatus& status, const char* path, json_t* root, std::uint32_t type,
                          const char* text) {
        (void)path;
        (void)root;
        (void)type;
        (void)text;
        status = status::NotImplemented;
    }

    // The text to send, up to its first NUL; empty when there is none.
    std::string_view BodyText() const noexcept { return bodyText_.TextView(); }
    // Headers the descriptors produced for this request only (once = 1).
    std::span<const HeaderEntry> Headers() const noexcept { return headers_; }
    PinningMode GetPinningMode() const noexcept { return pinningMode_; }

  protected:
    // The text and its terminating NUL, or empty for no text.
    SecureBuffer bodyText_;
    std::vector<HeaderEntry> headers_;
    PinningMode pinningMode_ = PinningMode::None;
};

}  // namespace pellan
