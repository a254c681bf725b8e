/*
 * Declares the OpenSSL implementation of CryptoPrimitives that the crypto provider creates once
 * per process.
 */
#pragma once

#include "engine/plugins/crypto/CryptoPrimitives.h"

namespace pellan {

// Holds no data members; Release deletes the object.
class OpenSslCryptoPrimitives final : public CryptoPrimitives {
  public:
    void Release() override;
    std::uint32_t DigestSize() override;
    void Sha256(EngineStatus& status, std::uint32_t len, const std::uint8_t* data,
                std::uint32_t outCapacity, std::uint8_t* out) override;
    void RandomBytes(EngineStatus& status, std::uint32_t len, std::uint8_t* out) override;
    void DeriveKeyPbkdf2(EngineStatus& status, std::uint32_t passLen, const std::uint8_t* pass,
                         std::uint32_t saltLen, const std::uint8_t* salt, std::uint32_t iterations,
                         std::uint32_t keyLen, std::uint8_t* out) override;
    // Takes exactly kCmacMessageSize message bytes and a 16-byte key, and writes a 16-byte tag.
    void CmacAes128(EngineStatus& status, std::uint32_t msgLen, const std::uint8_t* msg,
                    std::uint32_t keyLen, const std::uint8_t* key, std::uint32_t outCapacity,
                    std::uint32_t* outLen, std::uint8_t* out) override;
};

}  // namespace pellan
