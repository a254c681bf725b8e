/*
 * Declares the final, concrete implementation of the RsaKeyOps interface and overrides all nine of
 * its pure virtual members with the same signatures. Every key-taking call receives the private
 * key PEM as a length and a pointer. Results come back through the EngineStatus reference and the
 * out-pointers; only the two size queries return a value.
 */
#pragma once

#include "engine/plugins/crypto/RsaKeyOps.h"

namespace pellan {

// Final, and the base deletes copy construction and copy assignment, so an instance can be neither
// copied nor further specialised.
class OpenSslRsaKeyOps final : public RsaKeyOps {
  public:
    void Release() override;
    void GenerateKeyPair(EngineStatus& status, SecureBuffer* pem) override;
    void KeyPairPemSize(EngineStatus& status, std::uint32_t* size) override;
    void UnwrapKey(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                   std::uint32_t inLen, const std::uint8_t* in, std::uint32_t outCapacity,
                   std::uint32_t* outLen, std::uint8_t* out) override;
    void WrapKey(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                 std::uint32_t inLen, const std::uint8_t* in, std::uint32_t outCapacity,
                 std::uint32_t* outLen, std::uint8_t* out) override;
    std::uint32_t WrappedKeySize() override;
    std::uint32_t SignatureSize() override;
    void Sign(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
              std::uint32_t dataLen, const std::uint8_t* data, std::uint32_t sigCapacity,
              std::uint8_t* sig) override;
    void Verify(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                std::uint32_t dataLen, const std::uint8_t* data, std::uint32_t sigLen,
                const std::uint8_t* sig) override;
};

}  // namespace pellan
