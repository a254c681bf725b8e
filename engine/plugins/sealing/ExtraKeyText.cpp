/*
 * Checks extra-key passwords by counting UTF-8 characters as the bytes that are not of the form
 * 10xxxxxx, stopping at the first zero byte.
 */
#include "engine/plugins/sealing/ExtraKeyText.h"

#include <algorithm>

namespace pellan {

std::size_t Utf8CharacterCount(std::span<const std::uint8_t> text) noexcept {
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    // Example: é is C3 A9, and A9 is a continuation byte, so "abé" counts 3.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), end, [](std::uint8_t b) { return (b & 0xC0) != 0x80; }));
}

bool ExtraKeyTextAcceptable(std::span<const std::uint8_t> plaintext) noexcept {
    // A leading zero byte is refused outright, because the count would then be 0.
    return !plaintext.empty() && plaintext[0] != 0 &&
           Utf8CharacterCount(plaintext) >= kMinExtraKeyCharacters;
}

}  // namespace pellan
