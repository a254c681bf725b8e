/*
 * Implements CbcCipher with only key generation working. GenerateKey draws random bytes through
 * the shared primitives. Encryption and decryption report NotImplemented and leave every output
 * untouched, and both size queries answer zero.
 */
#include "engine/plugins/crypto/PlaceholderCbcCipher.h"

namespace pellan {

void PlaceholderCbcCipher::GenerateKey(EngineStatus& status, std::uint32_t, std::uint8_t* key) {
    // The length argument is ignored, and exactly 16 bytes are always written, so key must have
    // room for at least 16.
    primitives_.RandomBytes(status, 16, key);
}

void PlaceholderCbcCipher::Encrypt(EngineStatus& status, std::uint32_t, const std::uint8_t*,
                                   const std::uint8_t*, const std::uint8_t*, std::uint32_t,
                                   std::uint32_t*, std::uint8_t*) {
    status = status::NotImplemented;
}

void PlaceholderCbcCipher::Decrypt(EngineStatus& status, std::uint32_t, const std::uint8_t*,
                                   const std::uint8_t*, const std::uint8_t*, std::uint32_t,
                                   std::uint32_t*, std::uint8_t*) {
    status = status::NotImplemented;
}

std::uint32_t PlaceholderCbcCipher::EncryptedSize(std::uint32_t) {
    return 0;
}

std::uint32_t PlaceholderCbcCipher::DecryptedSize(std::uint32_t) {
    return 0;
}

void PlaceholderCbcCipher::Release() {
    // Destroys the object itself, so it must have been created with new and must not be used after
    // this call.
    delete this;
}

}  // namespace pellan
