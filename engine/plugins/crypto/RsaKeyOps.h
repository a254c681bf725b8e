#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

// RSA-2048 key pairs kept by the caller as unencrypted PKCS#8 PEM text; key wrapping with
// RSAES-OAEP (SHA-1, MGF1-SHA-1, empty label) and signatures with RSASSA-PSS over SHA-256. Every
// key argument is the private key PEM and its length; it is loaded for the one call only.
class RsaKeyOps {
  public:
    static constexpr std::uint32_t kModulusBits = 2048;
    static constexpr std::uint32_t kWrappedKeySize = 256;
    static constexpr std::uint32_t kSignatureSize = 256;
    static constexpr std::uint32_t kWrappedInputSize = 16;

    virtual ~RsaKeyOps() = default;
    virtual void Release() = 0;
    // On success pem holds exactly the PEM text (no terminating zero); it is cleared first.
    virtual void GenerateKeyPair(EngineStatus& status, SecureBuffer* pem) = 0;
    virtual void KeyPairPemSize(EngineStatus& status, std::uint32_t* size) = 0;
    virtual void UnwrapKey(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                           std::uint32_t inLen, const std::uint8_t* in, std::uint32_t outCapacity,
                           std::uint32_t* outLen, std::uint8_t* out) = 0;
    virtual void WrapKey(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                         std::uint32_t inLen, const std::uint8_t* in, std::uint32_t outCapacity,
                         std::uint32_t* outLen, std::uint8_t* out) = 0;
    virtual std::uint32_t WrappedKeySize() = 0;
    virtual std::uint32_t SignatureSize() = 0;
    // Writes exactly SignatureSize() bytes into sig.
    virtual void Sign(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                      std::uint32_t dataLen, const std::uint8_t* data, std::uint32_t sigCapacity,
                      std::uint8_t* sig) = 0;
    virtual void Verify(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                        std::uint32_t dataLen, const std::uint8_t* data, std::uint32_t sigLen,
                        const std::uint8_t* sig) = 0;

  protected:
    RsaKeyOps() = default;
    RsaKeyOps(const RsaKeyOps&) = delete;
    RsaKeyOps& operator=(const RsaKeyOps&) = delete;
};

}  // namespace pellan
