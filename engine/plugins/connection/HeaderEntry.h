#pragma once

#include <cstdint>
#include <string>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

// One request header of a connection. Values may carry a protected value's plaintext, so they
// are kept in wiped memory.
struct HeaderEntry {
    std::string name;
    // The value's text followed by one NUL.
    SecureBuffer value;
    // 1 for a header a data descriptor added for one request, 0 for the session's headers.
    std::uint32_t once = 0;
};

}  // namespace pellan
