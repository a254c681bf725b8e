/*
 * Declares the OpenSSL AES-128-GCM cipher. It seals plaintext into the GcmBlob layout and opens it
 * again, drawing fresh keys from a CryptoPrimitives object it only refers to.
 */
#pragma once

#include "engine/plugins/crypto/CryptoPrimitives.h"
#include "engine/plugins/crypto/GcmCipher.h"

namespace pellan {

// Created once by the crypto provider with the shared primitives; GenerateKey ignores the length
// it is passed.
class OpenSslGcmCipher final : public GcmCipher {
  public:
    // primitives draws the keys; it must outlive this object.
    explicit OpenSslGcmCipher(CryptoPrimitives& primitives) : primitives_(primitives) {}

    void Release() override;
    void GenerateKey(EngineStatus& status, std::uint32_t length, std::uint8_t* key) override;
    void Encrypt(EngineStatus& status, std::uint32_t ptLen, const std::uint8_t* pt,
                 const std::uint8_t* key, const std::uint8_t* iv, std::uint32_t aadLen,
                 const std::uint8_t* aad, std::uint32_t outCapacity, std::uint32_t* outLen,
                 std::uint8_t* out) override;
    void Decrypt(EngineStatus& status, std::uint32_t blobLen, const std::uint8_t* blob,
                 const std::uint8_t* key, std::uint32_t aadLen, const std::uint8_t* aad,
                 std::uint32_t outCapacity, std::uint32_t* outLen, std::uint8_t* out) override;
    // Decrypts into scratch memory only to learn whether the tag verifies.
    void Check(EngineStatus& status, std::uint32_t blobLen, const std::uint8_t* blob,
               const std::uint8_t* key, std::uint32_t aadLen, const std::uint8_t* aad) override;
    std::uint32_t EncryptedSize(std::uint32_t ptLen) override;
    std::uint32_t DecryptedSize(std::uint32_t blobLen, const std::uint8_t* blob) override;

  private:
    // A reference that is not owned; GenerateKey calls its RandomBytes.
    CryptoPrimitives& primitives_;
};

}  // namespace pellan
