/*
 * Gives each decoded host message type a Same overload that compares its fields one by one. Byte
 * spans go through SameBytes, which compares their contents rather than their pointers. std::span
 * has no ==, so a plain comparison could not check the payloads. Every other field is compared
 * with its own ==.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "hostlink/codec/HostMessages.h"

// Field-by-field comparison of decoded host messages; spans compare by content.
namespace Quolm::VESKA::Common::testing {

// Returns true only if both spans have the same length and the same bytes in the same order. Two
// empty spans compare equal whatever their data pointers are.
inline bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a, b);
}

inline bool Same(const Request& a, const Request& b) {
    return a.addresses == b.addresses && a.requestId == b.requestId &&
           a.methodCode == b.methodCode && a.headerBlock == b.headerBlock && a.target == b.target &&
           SameBytes(a.body, b.body);
}

inline bool Same(const Response& a, const Response& b) {
    return a.addresses == b.addresses && a.requestId == b.requestId && a.status == b.status &&
           a.headerBlock == b.headerBlock && SameBytes(a.body, b.body);
}

// Two messages on the same handle with identical bytes in different buffers count as the same.
inline bool Same(const ConnectionData& a, const ConnectionData& b) {
    return a.addresses == b.addresses && a.handle == b.handle && SameBytes(a.data, b.data);
}

inline bool Same(const ConnectionOpen& a, const ConnectionOpen& b) {
    return a.addresses == b.addresses && a.handle == b.handle && a.openByte == b.openByte &&
           a.openWord == b.openWord;
}

inline bool Same(const ConnectionClose& a, const ConnectionClose& b) {
    return a.addresses == b.addresses && a.handle == b.handle && a.reason == b.reason;
}

inline bool Same(const DispatcherRegister& a, const DispatcherRegister& b) {
    return a.address == b.address && a.flag == b.flag && a.socketAddress == b.socketAddress;
}

inline bool Same(const DispatcherRegisterAck& a, const DispatcherRegisterAck& b) {
    return a.addresses == b.addresses && a.value == b.value;
}

inline bool Same(const ResourceAccessTokenLink& a, const ResourceAccessTokenLink& b) {
    return a.resourcePath == b.resourcePath && a.accessTokenPath == b.accessTokenPath;
}

inline bool Same(const RevokeAccessToken& a, const RevokeAccessToken& b) {
    return a.token == b.token && a.socketAddress == b.socketAddress;
}

inline bool Same(const Hello& a, const Hello& b) {
    return a.version == b.version && a.name == b.name && a.flag == b.flag;
}

}  // namespace Quolm::VESKA::Common::testing
