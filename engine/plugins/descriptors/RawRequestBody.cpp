/*
 * Keeps the template as the body text, cut at its first NUL within len bytes, with no descriptor
 * applied.
 */
#include <cstring>
#include <new>

#include "engine/plugins/descriptors/DescriptorRequestBody.h"

namespace pellan {

void RawRequestBody::SetBody(EngineStatus& status, std::uint32_t len, const char* text) {
    status = kSuccess;
    if (len == 0 || text == nullptr) {
        return;
    }
    try {
        bodyText_ = SecureBuffer::FromText(std::string_view(text, ::strnlen(text, len)));
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

}  // namespace pellan
