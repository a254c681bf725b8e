#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

// Standard alphabet (RFC 4648) with "=" padding.
std::string Base64Encode(const void* data, std::size_t size);
inline std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    return Base64Encode(bytes.data(), bytes.size());
}

// Lenient: decoding stops at the first "=" or the first character outside the alphabet; a final
// group of two or three characters gives one or two bytes, a lone final character is ignored.
// Never reports malformed text (only running out of memory raises, as std::bad_alloc).
SecureBuffer Base64Decode(std::string_view text);

// The strict form check: non-empty, a multiple of 4 long, alphabet characters only, except
// that the last one or two may be "=".
bool IsValidBase64(std::string_view text);

}  // namespace pellan
