#pragma once

#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

struct JsonDecref {
    void operator()(json_t* value) const noexcept { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDecref>;

// Serialised request bodies carry plaintext values, so the text is wiped before it is freed.
struct JsonTextWipeAndFree {
    void operator()(char* text) const noexcept {
        Wipe(text, std::strlen(text));
        std::free(text);
    }
};
using JsonTextPtr = std::unique_ptr<char, JsonTextWipeAndFree>;

}  // namespace pellan
