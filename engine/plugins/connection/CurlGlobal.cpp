#include "engine/plugins/connection/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace pellan {
namespace {

struct GlobalInitFailed : std::runtime_error {
    GlobalInitFailed() : std::runtime_error("curl_global_init") {}
};

}  // namespace

EngineStatus EnsureCurlGlobalInit() noexcept {
    static std::once_flag once;
    try {
        // A failed attempt leaves the flag unset, so the next connection tries again.
        std::call_once(once, [] {
            if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
                throw GlobalInitFailed();
            }
        });
    } catch (const std::exception&) {
        return status::GeneralFailure;
    }
    return kSuccess;
}

}  // namespace pellan
