/*
 * Implements the set-up shared by both kinds of request body and the factory that chooses the body
 * class by format. Initialise validates and stores the URL and sets the pinning mode from whether
 * a server key is set. It then parses any descriptor list, and only after that hands the body text
 * to the subclass's SetBody, so SetBody can rely on url_ and descriptors_.
 */
#include "engine/plugins/descriptors/DescriptorRequestBody.h"

#include <cstring>
#include <new>
#include <string_view>

namespace pellan {

void DescriptorRequestBody::Initialise(EngineStatus& status, std::uint32_t bodyLen,
                                       const char* body, std::uint32_t descriptorsLen,
                                       const char* descriptors, const char* url,
                                       std::uint8_t serverKeySet) {
    // strnlen reads at most kMaxRequestUrlLength + 1 characters, so a URL of 16385 or more
    // characters measures 16385 and gives InvalidUrl.
    const std::size_t urlLength = url == nullptr ? 0 : ::strnlen(url, kMaxRequestUrlLength + 1);
    if (urlLength == 0 || urlLength > kMaxRequestUrlLength) {
        status = status::InvalidUrl;
        return;
    }
    try {
        url_.assign(url, urlLength);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    // Any non-zero byte counts as set, and a set server key starts the mode at PinOnly.
    serverKeySet_ = serverKeySet != 0;
    pinningMode_ = serverKeySet_ ? PinningMode::PinOnly : PinningMode::None;

    status = kSuccess;
    // Status is success before the optional steps, so a call with neither descriptors nor body
    // still succeeds.
    if (descriptors != nullptr && descriptorsLen != 0) {
        status = ParseDescriptorList(std::string_view(descriptors, descriptorsLen), descriptors_);
        if (IsError(status)) {
            return;
        }
    }
    if (body != nullptr && bodyLen != 0) {
        SetBody(status, bodyLen, body);
    }
}

EngineStatus CreateRequestBody(std::uint32_t format, std::unique_ptr<RequestBody>& body) noexcept {
    // Cleared first, so after InvalidRequestFormat or OutOfMemory body holds nothing.
    body.reset();
    switch (format) {
        case request_format::Raw:
            // nothrow new returns null instead of throwing, as this noexcept function requires; a
            // null turns into OutOfMemory below.
            body.reset(new (std::nothrow) RawRequestBody());
            break;
        case request_format::Json:
            body.reset(new (std::nothrow) JsonRequestBody());
            break;
        default:
            return status::InvalidRequestFormat;
    }
    return body ? kSuccess : status::OutOfMemory;
}

}  // namespace pellan
