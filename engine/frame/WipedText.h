#pragma once

#include <string>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

// A text that may carry what its owner wants kept from others (a claim, a server key, a page's
// tag), wiped when its scope ends whichever way the function leaves it. Only the string's last
// buffer is wiped: one it outgrew while being filled is not.
struct WipedText {
    std::string text;

    ~WipedText() { Wipe(text.data(), text.size()); }

    const char* c_str() const noexcept { return text.c_str(); }
};

}  // namespace pellan
