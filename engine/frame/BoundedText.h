#pragma once

#include <cstddef>

namespace pellan {

// printf-style formatting into buffer of size bytes. Returns the number of characters written
// (the terminator not counted), or -1 when the text does not fit or the arguments are unusable;
// on -1 the buffer holds the empty text (when it has room for one). Callers turn -1 into
// CopyFailed.
int FormatText(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Copies count bytes to buffer + offset. False, copying nothing, when either pointer is null,
// offset exceeds capacity, or count exceeds capacity - offset.
bool CopyAtOffset(void* buffer, std::size_t offset, std::size_t capacity, const void* source,
                  std::size_t count) noexcept;

}  // namespace pellan
