/*
 * Stores the request target for later sends, reporting a null url or a failed copy as a status
 * instead of throwing.
 */
#include "engine/plugins/connection/ConnectionProvider.h"

#include <new>

namespace pellan {

EngineStatus ConnectionProvider::SetUrl(const char* url) noexcept {
    if (url == nullptr) {
        return status::GeneralFailure;
    }
    try {
        url_ = url;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

}  // namespace pellan
