#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellan {

// Strict conversions between UTF-16 (native char16_t) and UTF-8: an unpaired surrogate, an
// overlong or truncated sequence, or a code point above U+10FFFF gives no result. The results
// are newly allocated and terminated (std::basic_string). The pointer forms take a terminated
// text; a null pointer gives no result.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
std::optional<std::string> Utf16ToUtf8(const char16_t* text);
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::u16string> Utf8ToUtf16(const char* text);

}  // namespace pellan
