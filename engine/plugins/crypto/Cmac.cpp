/*
 * Computes an AES-128-CMAC tag with OpenSSL's one-call MAC routine, which returns the output
 * pointer on success and null on failure.
 */
#include "engine/plugins/crypto/Cmac.h"

#include <openssl/evp.h>

namespace pellan {

bool ComputeCmacAes128(std::span<const std::uint8_t> key, std::span<const std::uint8_t> msg,
                       std::span<std::uint8_t, 16> tag) {
    if (key.size() != 16) {
        return false;
    }
    std::size_t tagLen = 0;
    const unsigned char* result =
        EVP_Q_mac(nullptr, "CMAC", nullptr, "AES-128-CBC", nullptr, key.data(), key.size(),
                  msg.data(), msg.size(), tag.data(), tag.size(), &tagLen);
    // A tag of any other length also counts as failure.
    return result != nullptr && tagLen == tag.size();
}

}  // namespace pellan
