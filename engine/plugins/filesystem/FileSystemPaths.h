#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace pellan {

// A path, its terminator included, holds at most this many UTF-16 characters.
inline constexpr std::size_t kMaxPathCharacters = 260;

// The base folder kept in an engine setting (UTF-16LE with terminator), up to its first NUL.
// Nothing when the setting is missing or not UTF-16.
std::optional<std::u16string> DirectorySetting(std::uint32_t number);

// The parts joined with "/" as UTF-8. Nothing when a part is not valid UTF-8 or UTF-16, or when
// the joined path with its terminator exceeds kMaxPathCharacters UTF-16 characters.
std::optional<std::string> JoinPath(std::initializer_list<std::u16string_view> parts);

}  // namespace pellan
