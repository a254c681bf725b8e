#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/plugins/descriptors/DataDescriptor.h"
#include "engine/plugins/descriptors/RequestBody.h"

namespace pellan {

// The request formats of a send.
namespace request_format {
inline constexpr std::uint32_t Raw = 0;
inline constexpr std::uint32_t Json = 1;
}  // namespace request_format

// The longest request URL a body accepts.
inline constexpr std::size_t kMaxRequestUrlLength = 16384;

// What both kinds of body share: the request target, the descriptor list and the pinning mode
// that follows from the session's server key.
class DescriptorRequestBody : public RequestBody {
  public:
    // InvalidUrl for a null url or one of 0 or more than kMaxRequestUrlLength characters; the
    // descriptor list's refusals (ParseDescriptorList) when descriptors is given; then SetBody's
    // status when body is given. Without a body nothing is applied and nothing is sent.
    void Initialise(EngineStatus& status, std::uint32_t bodyLen, const char* body,
                    std::uint32_t descriptorsLen, const char* descriptors, const char* url,
                    std::uint8_t serverKeySet) override;

    std::span<const DataDescriptor> Descriptors() const noexcept { return descriptors_; }
    const std::string& Url() const noexcept { return url_; }
    bool ServerKeySet() const noexcept { return serverKeySet_; }

  protected:
    std::vector<DataDescriptor> descriptors_;
    std::string url_;
    bool serverKeySet_ = false;
};

// Sends the template as given; descriptors are checked but never applied.
class RawRequestBody final : public DescriptorRequestBody {
  public:
    // The text up to its first NUL (at most len bytes); nothing for len 0 or null text.
    void SetBody(EngineStatus& status, std::uint32_t len, const char* text) override;
};

// Places the descriptors' values into a JSON object template (body) or into headers for this
// request only.
class JsonRequestBody final : public DescriptorRequestBody {
  public:
    // InvalidRequestBody for a template that is not a JSON object; then, descriptor by
    // descriptor, the value's refusals (ReadDescriptorValue) and SetValue's; GeneralFailure when
    // the result cannot be serialised.
    void SetBody(EngineStatus& status, std::uint32_t len, const char* text) override;
    // See SetJsonValue; type is a DescriptorType number.
    void SetValue(EngineStatus& status, const char* path, json_t* root, std::uint32_t type,
                  const char* text) override;

  private:
    EngineStatus Apply(json_t* root, const DataDescriptor& descriptor);
};

// A new body for the request format: Raw or Json; InvalidRequestFormat for any other value,
// OutOfMemory when it cannot be made.
EngineStatus CreateRequestBody(std::uint32_t format, std::unique_ptr<RequestBody>& body) noexcept;

}  // namespace pellan
