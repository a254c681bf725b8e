#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "hostlink/codec/MessageHeader.h"

namespace Quolm::VESKA::Common {

// Kinds 11 and 12: tell the host which access-token path guards a resource path. Sent to
// "resourceaccesstoken" from the resource path, which the body repeats.
enum class TokenLinkKind : std::uint8_t {
    Flag1 = static_cast<std::uint8_t>(MessageKind::ResourceAccessTokenFlag1),
    Flag0 = static_cast<std::uint8_t>(MessageKind::ResourceAccessTokenFlag0),
};

struct ResourceAccessTokenLink {
    std::string_view resourcePath{};
    std::string_view accessTokenPath{};
};

// Kind 19, with empty addresses. The token's length field keeps its top bit clear.
struct RevokeAccessToken {
    std::string_view token{};
    std::string_view socketAddress{};  // at most 255 bytes
};

// A resource path over 65535 bytes is refused as "Src Len Too Big" (it is also the source
// address), an access-token path over 65535 bytes as "buffer too small".
std::uint64_t EncodedSize(const ResourceAccessTokenLink& message);
std::size_t Encode(std::span<std::uint8_t> out, TokenLinkKind kind,
                   const ResourceAccessTokenLink& message);
Message Build(TokenLinkKind kind, const ResourceAccessTokenLink& message);
// Paths as the body states them; views into `message`.
ResourceAccessTokenLink DecodeResourceAccessTokenLink(MessageBytes message);

// A token over 65535 bytes is refused with "ratToRevoke value is too big", one of 32768 to
// 65535 bytes with "ratToRevoke length is too big".
std::uint64_t EncodedSize(const RevokeAccessToken& message);
std::size_t Encode(std::span<std::uint8_t> out, const RevokeAccessToken& message);
Message Build(const RevokeAccessToken& message);
RevokeAccessToken DecodeRevokeAccessToken(MessageBytes message);

}  // namespace Quolm::VESKA::Common
