/*
 * Encodes and decodes two host messages: one that links a resource path to an access-token path,
 * and one that revokes an access token. Each encoder checks sizes through EncodedSize, requires
 * room in `out`, writes the common header with a stated body length, then the length fields and
 * texts. Build hands the message to BuildExact. Decoders read from BodyStart and return views into
 * the message bytes.
 */
#include "hostlink/codec/AccessTokenMessages.h"

#include "hostlink/codec/CodecError.h"
#include "hostlink/codec/EncodeSupport.h"
#include "hostlink/codec/FieldReader.h"
#include "hostlink/codec/Limits.h"

namespace Quolm::VESKA::Common {
namespace {

// Link body layout: a u16 resource length at 0, a u16 token-path length at 2, then both texts from
// 4. For resource "ab" and token path "xyz" the stated length is 4 + 2 + 3 = 9.
constexpr std::uint64_t kResourceLengthOffset = 0;
constexpr std::uint64_t kTokenPathLengthOffset = 2;
constexpr std::uint64_t kLinkFixedPart = 4;

constexpr std::uint64_t kTokenLengthOffset = 0;
constexpr std::uint64_t kTokenOffset = 2;
// Token length and socket address length.
constexpr std::uint64_t kRevokeFixedPart = 3;
// The top bit of the revoke message's token length is reserved; the decoder refuses any length
// with it set.
constexpr std::uint16_t kReservedTokenLengthBit = 0x8000;

// The resource path doubles as the source address, which is why EncodedSize checks it with
// CheckAddressLengths.
MessageAddresses LinkAddresses(const ResourceAccessTokenLink& message) {
    return {.destination = kResourceAccessTokenAddress, .source = message.resourcePath};
}

constexpr MessageAddresses kNoAddresses{};

}  // namespace

std::uint64_t EncodedSize(const ResourceAccessTokenLink& message) {
    CheckAddressLengths(kResourceAccessTokenAddress, message.resourcePath);
    // The access-token path has no address role, so only its u16 length field limits it.
    CheckFits16(message.accessTokenPath.size());
    return MessageSize(LinkAddresses(message), kLinkFixedPart + message.resourcePath.size() +
                                                   message.accessTokenPath.size());
}

std::size_t Encode(std::span<std::uint8_t> out, TokenLinkKind kind,
                   const ResourceAccessTokenLink& message) {
    RequireRoom(out, EncodedSize(message));
    // Both lengths have already been checked in EncodedSize, so the sum fits the 32-bit stated
    // length.
    const std::uint64_t stated =
        kLinkFixedPart + message.resourcePath.size() + message.accessTokenPath.size();
    FieldWriter w(out);
    // TokenLinkKind's values are the matching MessageKind values, so the cast keeps the kind byte.
    PutMessageHeader(w, LinkAddresses(message), static_cast<std::uint32_t>(stated),
                     static_cast<MessageKind>(kind));
    w.U16(static_cast<std::uint16_t>(message.resourcePath.size()));
    w.U16(static_cast<std::uint16_t>(message.accessTokenPath.size()));
    w.Text(message.resourcePath);
    w.Text(message.accessTokenPath);
    return w.Written();
}

Message Build(TokenLinkKind kind, const ResourceAccessTokenLink& message) {
    return BuildExact(kind, message);
}

ResourceAccessTokenLink DecodeResourceAccessTokenLink(MessageBytes message) {
    const std::uint64_t b = BodyStart(message);
    const std::uint64_t resource = field::U16(message, b + kResourceLengthOffset);
    const std::uint64_t tokenPath = field::U16(message, b + kTokenPathLengthOffset);
    const std::uint64_t start = b + kLinkFixedPart;
    return {.resourcePath = field::Text(message, start, resource),
            .accessTokenPath = field::Text(message, start + resource, tokenPath)};
}

std::uint64_t EncodedSize(const RevokeAccessToken& message) {
    CheckRevokedTokenLength(message.token);
    CheckSocketAddressLength(message.socketAddress);
    return MessageSize(kNoAddresses,
                       kRevokeFixedPart + message.token.size() + message.socketAddress.size());
}

std::size_t Encode(std::span<std::uint8_t> out, const RevokeAccessToken& message) {
    RequireRoom(out, EncodedSize(message));
    // Revoke layout: a u16 token length, the token, a u8 address length, then the address. A
    // 10-byte token with a 5-byte address states 3 + 10 + 5 = 18.
    const std::uint64_t stated =
        kRevokeFixedPart + message.token.size() + message.socketAddress.size();
    FieldWriter w(out);
    PutMessageHeader(w, kNoAddresses, static_cast<std::uint32_t>(stated),
                     MessageKind::RevokeAccessToken);
    w.U16(static_cast<std::uint16_t>(message.token.size()));
    w.Text(message.token);
    w.U8(static_cast<std::uint8_t>(message.socketAddress.size()));
    w.Text(message.socketAddress);
    return w.Written();
}

Message Build(const RevokeAccessToken& message) {
    return BuildExact(message);
}

RevokeAccessToken DecodeRevokeAccessToken(MessageBytes message) {
    const std::uint64_t b = BodyStart(message);
    const std::uint16_t tokenLength = field::U16(message, b + kTokenLengthOffset);
    // For example, a length field of 0x8001 has the reserved bit set and is refused with
    // TokenLengthTooBig.
    if ((tokenLength & kReservedTokenLengthBit) != 0) {
        throw CodecError(CodecFault::TokenLengthTooBig);
    }
    // The address length byte sits directly after the token, at body offset 2 + tokenLength.
    const std::uint64_t socketLengthAt = b + kTokenOffset + tokenLength;
    const std::uint64_t socketLength = field::U8(message, socketLengthAt);
    return {.token = field::Text(message, b + kTokenOffset, tokenLength),
            .socketAddress = field::Text(message, socketLengthAt + 1, socketLength)};
}

}  // namespace Quolm::VESKA::Common
