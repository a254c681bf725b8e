/*
 * Maps a method code to its name by table: code 3 gives POST, code 0 an empty name, and 9 or more
 * PATCH.
 */
#include "hostlink/codec/MethodCode.h"

#include <array>

namespace Quolm::VESKA::Common {
namespace {

constexpr std::array<std::string_view, 9> kListedMethods = {
    "", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT",
};
constexpr std::string_view kUnlistedMethod = "PATCH";

}  // namespace

std::string_view MethodName(std::uint8_t methodCode) noexcept {
    return methodCode < kListedMethods.size() ? kListedMethods[methodCode] : kUnlistedMethod;
}

}  // namespace Quolm::VESKA::Common
