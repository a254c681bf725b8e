/*
 * Reads the data-directory setting, stored as UTF-16 bytes, and writes it as terminated UTF-8 into
 * a caller's fixed buffer. Convert does the decoding and the copy; the exported function turns any
 * failure, allocation included, into an empty buffer.
 */
#include "engine/frame/DataDirectory.h"

#include <cstring>
#include <string>

#include "engine/frame/BoundedText.h"
#include "engine/frame/EngineState.h"
#include "engine/frame/TextConversion.h"

namespace pellan {
namespace {

EngineStatus Convert(char* buffer) {
    const SecureBuffer* value = Engine().settings.Find(setting::DataDirectory);
    // An odd byte count cannot hold whole UTF-16 units.
    if (value == nullptr || value->size() % sizeof(char16_t) != 0) {
        return status::GeneralFailure;
    }
    std::u16string wide(value->size() / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), value->data(), value->size());
    // Cuts at the first NUL, dropping the stored terminator: 10 bytes holding four characters and
    // a terminator leave four.
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    const std::optional<std::string> narrow = Utf16ToUtf8(wide);
    if (!narrow ||
        !CopyAtOffset(buffer, 0, kDataDirectoryUtf8Capacity, narrow->c_str(), narrow->size() + 1)) {
        return status::GeneralFailure;
    }
    return kSuccess;
}

}  // namespace

EngineStatus GetDataDirectoryUtf8(char* buffer) noexcept {
    if (buffer == nullptr) {
        return status::NullArgument;
    }
    EngineStatus result = status::GeneralFailure;
    try {
        result = Convert(buffer);
    } catch (const std::bad_alloc&) {
    }
    if (IsError(result)) {
        buffer[0] = '\0';
    }
    return result;
}

}  // namespace pellan
