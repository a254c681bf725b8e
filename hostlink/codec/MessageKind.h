#pragma once

#include <cstdint>
#include <string_view>

namespace Quolm::VESKA::Common {

// The kind byte that opens every host message. Values not listed here are ignored on arrival.
enum class MessageKind : std::uint8_t {
    DispatcherRegister = 1,
    CommandRequest = 2,
    CommandResponse = 3,
    ConnectionData = 4,
    ConnectionOpen = 5,
    ConnectionClose = 6,
    DispatcherRegisterAck = 7,
    AuthorizationRequest = 9,
    AuthorizationResponse = 10,
    ResourceAccessTokenFlag1 = 11,
    ResourceAccessTokenFlag0 = 12,
    RevokeAccessToken = 19,
    Hello = 20,
};

// Fixed host-side addresses.
inline constexpr std::string_view kDispatcherRegisterAddress = "dispatcher-register";
inline constexpr std::string_view kResourceAccessTokenAddress = "resourceaccesstoken";

}  // namespace Quolm::VESKA::Common
