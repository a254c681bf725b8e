#pragma once

#include <cstdint>
#include <string_view>

namespace Quolm::VESKA::Common {

// The HTTP method name for the method code of a forwarded request. Codes 0 to 8 are listed;
// every other code means "PATCH". The view refers to a NUL-terminated literal, so its data()
// may be handed to C callers as a text.
std::string_view MethodName(std::uint8_t methodCode) noexcept;

}  // namespace Quolm::VESKA::Common
