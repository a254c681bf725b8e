#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "hostlink/codec/MessageHeader.h"

namespace Quolm::VESKA::Common {

inline constexpr std::string_view kHelloVersion = "1000";
inline constexpr std::size_t kHelloNameFieldSize = 32;

// Kind 20, the first message on every new connection, with empty addresses. This service sends
// the defaults: 46 bytes, all but the kind, the stated length and the version zero.
struct Hello {
    std::string_view version = kHelloVersion;  // exactly 4 bytes
    std::string_view name{};                   // cut at its first NUL; at most 32 bytes
    std::uint8_t flag = 0;
};

// A version other than 4 bytes or a name over 32 bytes is refused ("buffer too small").
std::uint64_t EncodedSize(const Hello& message);
std::size_t Encode(std::span<std::uint8_t> out, const Hello& message);
Message Build(const Hello& message);
// The name comes back without its zero padding.
Hello DecodeHello(MessageBytes message);

}  // namespace Quolm::VESKA::Common
