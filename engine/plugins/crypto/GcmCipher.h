#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// AES-128-GCM with a 16-byte key, a 12-byte IV supplied by the caller and a 16-byte tag; the
// output is a GcmBlob (engine/plugins/crypto/GcmBlob.h).
class GcmCipher {
  public:
    virtual ~GcmCipher() = default;
    virtual void Release() = 0;
    // Always 16 random bytes, whatever length says.
    virtual void GenerateKey(EngineStatus& status, std::uint32_t length, std::uint8_t* key) = 0;
    virtual void Encrypt(EngineStatus& status, std::uint32_t ptLen, const std::uint8_t* pt,
                         const std::uint8_t* key, const std::uint8_t* iv, std::uint32_t aadLen,
                         const std::uint8_t* aad, std::uint32_t outCapacity, std::uint32_t* outLen,
                         std::uint8_t* out) = 0;
    virtual void Decrypt(EngineStatus& status, std::uint32_t blobLen, const std::uint8_t* blob,
                         const std::uint8_t* key, std::uint32_t aadLen, const std::uint8_t* aad,
                         std::uint32_t outCapacity, std::uint32_t* outLen, std::uint8_t* out) = 0;
    virtual void Check(EngineStatus& status, std::uint32_t blobLen, const std::uint8_t* blob,
                       const std::uint8_t* key, std::uint32_t aadLen, const std::uint8_t* aad) = 0;
    virtual std::uint32_t EncryptedSize(std::uint32_t ptLen) = 0;
    // The capacity Decrypt asks for: the blob's own length.
    virtual std::uint32_t DecryptedSize(std::uint32_t blobLen, const std::uint8_t* blob) = 0;

  protected:
    GcmCipher() = default;
    GcmCipher(const GcmCipher&) = delete;
    GcmCipher& operator=(const GcmCipher&) = delete;
};

}  // namespace pellan
