#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// The AES-128-CBC object the sealing provider acquires and keeps. Nothing encrypts with it, so
// only key generation does work; Encrypt and Decrypt report NotImplemented and the sizes are 0.
class CbcCipher {
  public:
    virtual ~CbcCipher() = default;
    virtual void GenerateKey(EngineStatus& status, std::uint32_t length, std::uint8_t* key) = 0;
    virtual void Encrypt(EngineStatus& status, std::uint32_t ptLen, const std::uint8_t* pt,
                         const std::uint8_t* key, const std::uint8_t* iv, std::uint32_t outCapacity,
                         std::uint32_t* outLen, std::uint8_t* out) = 0;
    virtual void Decrypt(EngineStatus& status, std::uint32_t ctLen, const std::uint8_t* ct,
                         const std::uint8_t* key, const std::uint8_t* iv, std::uint32_t outCapacity,
                         std::uint32_t* outLen, std::uint8_t* out) = 0;
    virtual std::uint32_t EncryptedSize(std::uint32_t ptLen) = 0;
    virtual std::uint32_t DecryptedSize(std::uint32_t ctLen) = 0;
    virtual void Release() = 0;

  protected:
    CbcCipher() = default;
    CbcCipher(const CbcCipher&) = delete;
    CbcCipher& operator=(const CbcCipher&) = delete;
};

}  // namespace pellan
