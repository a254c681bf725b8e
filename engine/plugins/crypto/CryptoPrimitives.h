#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// Random bytes, SHA-256, PBKDF2-HMAC-SHA256 and AES-128-CMAC with fixed parameters. Every
// operation writes its result into the status word passed first.
class CryptoPrimitives {
  public:
    static constexpr std::uint32_t kDigestSize = 32;
    static constexpr std::uint32_t kCmacKeySize = 16;
    static constexpr std::uint32_t kCmacTagSize = 16;
    // The only message the MAC entry takes: the 44-byte sealing key derivation block.
    static constexpr std::uint32_t kCmacMessageSize = 44;

    virtual ~CryptoPrimitives() = default;
    virtual void Release() = 0;
    virtual std::uint32_t DigestSize() = 0;
    virtual void Sha256(EngineStatus& status, std::uint32_t len, const std::uint8_t* data,
                        std::uint32_t outCapacity, std::uint8_t* out) = 0;
    virtual void RandomBytes(EngineStatus& status, std::uint32_t len, std::uint8_t* out) = 0;
    virtual void DeriveKeyPbkdf2(EngineStatus& status, std::uint32_t passLen,
                                 const std::uint8_t* pass, std::uint32_t saltLen,
                                 const std::uint8_t* salt, std::uint32_t iterations,
                                 std::uint32_t keyLen, std::uint8_t* out) = 0;
    virtual void CmacAes128(EngineStatus& status, std::uint32_t msgLen, const std::uint8_t* msg,
                            std::uint32_t keyLen, const std::uint8_t* key,
                            std::uint32_t outCapacity, std::uint32_t* outLen,
                            std::uint8_t* out) = 0;

  protected:
    CryptoPrimitives() = default;
    CryptoPrimitives(const CryptoPrimitives&) = delete;
    CryptoPrimitives& operator=(const CryptoPrimitives&) = delete;
};

}  // namespace pellan
