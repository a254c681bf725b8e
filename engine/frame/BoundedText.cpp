/*
 * Bounded writes into caller buffers: formatted text that must fit whole, and byte copies at an
 * offset that must stay inside a capacity.
 */
#include "engine/frame/BoundedText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pellan {

int FormatText(char* buffer, std::size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    va_list values;
    va_start(values, format);
    const int count = std::vsnprintf(buffer, size, format, values);
    va_end(values);
    // vsnprintf returns the length the full text needs, so a count equal to size means the
    // terminator was cut: size 8 and an 8-character text give -1.
    if (count < 0 || static_cast<std::size_t>(count) >= size) {
        // A cut-off path or name must not be used by mistake.
        buffer[0] = '\0';
        return -1;
    }
    return count;
}

bool CopyAtOffset(void* buffer, std::size_t offset, std::size_t capacity, const void* source,
                  std::size_t count) noexcept {
    // Testing offset > capacity first keeps capacity - offset from wrapping: offset 300 with
    // capacity 260 fails here.
    if (buffer == nullptr || source == nullptr || offset > capacity || count > capacity - offset) {
        return false;
    }
    if (count != 0) {
        std::memcpy(static_cast<char*>(buffer) + offset, source, count);
    }
    return true;
}

}  // namespace pellan
