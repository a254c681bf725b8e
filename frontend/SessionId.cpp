/*
 * Makes session identifiers from 16 bytes of OpenSSL randomness, marked as a version 4 UUID and
 * written as upper-case hex in braces, with a dash before bytes 4, 6, 8 and 10.
 */
#include "frontend/SessionId.h"

#include <openssl/rand.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/frame/SecureBuffer.h"

namespace pellan {
namespace {

constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kVersionByte = 6;
constexpr std::size_t kVariantByte = 8;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool StartsGroup(std::size_t index) {
    return index == 4 || index == 6 || index == 8 || index == 10;
}

}  // namespace

std::string NewSessionId() noexcept {
    std::array<std::uint8_t, kUuidBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return {};
    }
    // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10. For example,
    // 0xA7 turns into 0x47 and 0xFF into 0xBF.
    bytes[kVersionByte] = static_cast<std::uint8_t>((bytes[kVersionByte] & 0x0f) | 0x40);
    bytes[kVariantByte] = static_cast<std::uint8_t>((bytes[kVariantByte] & 0x3f) | 0x80);
    try {
        std::string id;
        // 38 characters: two braces, 32 hex digits and four dashes.
        id.reserve(38);
        id += '{';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (StartsGroup(i)) {
                id += '-';
            }
            id += kHexDigits[bytes[i] >> 4];
            id += kHexDigits[bytes[i] & 0x0f];
        }
        id += '}';
        return id;
    } catch (...) {
        return {};
    }
}

}  // namespace pellan
