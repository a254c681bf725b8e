#include "engine/frame/TextConversion.h"

#include <iconv.h>

#include <bit>
#include <memory>
#include <new>

namespace pellan {
namespace {

static_assert(std::endian::native == std::endian::little,
              "char16_t texts are converted as UTF-16LE");

struct IconvCloser {
    void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// glibc's converters refuse unpaired surrogates, overlong forms, values above U+10FFFF and
// truncated input, which is exactly the strictness wanted here.
template <typename Out, typename In>
std::optional<Out> Convert(const char* to, const char* from, In text, std::size_t maxUnitsOut) {
    IconvPtr cd(iconv_open(to, from));
    if (cd.get() == reinterpret_cast<void*>(static_cast<std::intptr_t>(-1))) {
        cd.release();
        return std::nullopt;
    }
    Out out;
    try {
        out.resize(maxUnitsOut);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t inLeft = text.size() * sizeof(text[0]);
    char* outPtr = reinterpret_cast<char*>(out.data());
    std::size_t outLeft = out.size() * sizeof(out[0]);
    if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft) ==
            static_cast<std::size_t>(-1) ||
        inLeft != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft / sizeof(out[0]));
    return out;
}

}  // namespace

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
    // A UTF-16 unit never needs more than three UTF-8 bytes (a pair takes four for two units).
    return Convert<std::string>("UTF-8", "UTF-16LE", text, text.size() * 3);
}

std::optional<std::string> Utf16ToUtf8(const char16_t* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return Utf16ToUtf8(std::u16string_view(text));
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    // Each UTF-8 byte yields at most one UTF-16 unit.
    return Convert<std::u16string>("UTF-16LE", "UTF-8", text, text.size());
}

std::optional<std::u16string> Utf8ToUtf16(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return Utf8ToUtf16(std::string_view(text));
}

}  // namespace pellan
