#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// The TLS cipher list every transfer offers, passed to libcurl whole.
inline constexpr const char* kCipherList =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDH-ECDSA-AES128-GCM-SHA256:DHE-RSA-AES128-GCM-SHA256:"
    "AES128-GCM-SHA256:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:AES128-SHA256:"
    "AES256-SHA256:DHE-RSA-AES128-SHA256:DHE-RSA-AES256-SHA256:DHE-DSS-AES128-GCM-SHA256:"
    "DHE-DSS-AES128-SHA256:DHE-DSS-AES256-SHA256";

// A request body must be shorter than this many characters.
inline constexpr std::uint32_t kMaxRequestBodyLength = 83886080;

// libcurl counts its time-outs in whole seconds; a session's time-out in milliseconds is
// rounded up past the next full second (999 ms gives 1 s, 120000 ms gives 121 s).
constexpr long TransferTimeoutSeconds(std::uint32_t timeoutMs) noexcept {
    return static_cast<long>(timeoutMs / 1000) + 1;
}

// The status a failed transfer reports for libcurl's result.
EngineStatus MapTransferResult(CURLcode result) noexcept;

}  // namespace pellan
