/*
 * Turns engine settings and path parts into the UTF-8 paths the file provider opens, enforcing the
 * length limit on their UTF-16 form.
 */
#include "engine/plugins/filesystem/FileSystemPaths.h"

#include "engine/frame/EngineState.h"
#include "engine/frame/TextConversion.h"

namespace pellan {

std::optional<std::u16string> DirectorySetting(std::uint32_t number) {
    const SecureBuffer* value = Engine().settings.Find(number);
    if (value == nullptr || value->size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string text;
    for (std::uint32_t i = 0; i < value->size(); i += 2) {
        // Each pair of bytes is one little-endian unit: bytes 0x34 0x12 give unit 0x1234.
        const auto unit = static_cast<char16_t>((*value)[i] | ((*value)[i + 1] << 8));
        if (unit == u'\0') {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

std::optional<std::string> JoinPath(std::initializer_list<std::u16string_view> parts) {
    std::u16string path;
    bool first = true;
    for (std::u16string_view part : parts) {
        if (!first) {
            path.push_back(u'/');
        }
        path.append(part);
        first = false;
    }
    // The limit counts the terminator: 259 units pass, 260 fail.
    if (path.size() + 1 > kMaxPathCharacters) {
        return std::nullopt;
    }
    return Utf16ToUtf8(path);
}

}  // namespace pellan
