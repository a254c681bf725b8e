#pragma once

#include <cstddef>

#include "engine/frame/EngineStatus.h"

namespace pellan {

inline constexpr std::size_t kDataDirectoryUtf8Capacity = 260;

// Writes the data directory (setting 257) as terminated UTF-8 into a buffer of
// kDataDirectoryUtf8Capacity bytes. NullArgument for a null buffer; GeneralFailure when the
// setting is missing, is not UTF-16, or does not fit (the buffer then holds the empty text).
EngineStatus GetDataDirectoryUtf8(char* buffer) noexcept;

}  // namespace pellan
