#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pellan {

// Fewest characters an extra key (a password) may have.
inline constexpr std::size_t kMinExtraKeyCharacters = 4;

// Characters of a UTF-8 text up to its first zero byte (or its end): the bytes that are not
// continuation bytes.
std::size_t Utf8CharacterCount(std::span<const std::uint8_t> text) noexcept;

// An extra key's plaintext is usable when it starts with a non-zero byte and holds at least
// four characters before its first zero byte.
bool ExtraKeyTextAcceptable(std::span<const std::uint8_t> plaintext) noexcept;

}  // namespace pellan
