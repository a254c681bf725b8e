/*
 * Declares a CbcCipher whose one working operation, key generation, is delegated to a
 * CryptoPrimitives held by reference. The cipher operations and size operations are overrides that
 * produce no result.
 */
#pragma once

#include "engine/plugins/crypto/CbcCipher.h"
#include "engine/plugins/crypto/CryptoPrimitives.h"

namespace pellan {

// Final, so the delete this in Release always destroys exactly this type.
class PlaceholderCbcCipher final : public CbcCipher {
  public:
    // primitives draws the keys; it must outlive this object.
    explicit PlaceholderCbcCipher(CryptoPrimitives& primitives) : primitives_(primitives) {}

    void GenerateKey(EngineStatus& status, std::uint32_t length, std::uint8_t* key) override;
    void Encrypt(EngineStatus& status, std::uint32_t ptLen, const std::uint8_t* pt,
                 const std::uint8_t* key, const std::uint8_t* iv, std::uint32_t outCapacity,
                 std::uint32_t* outLen, std::uint8_t* out) override;
    void Decrypt(EngineStatus& status, std::uint32_t ctLen, const std::uint8_t* ct,
                 const std::uint8_t* key, const std::uint8_t* iv, std::uint32_t outCapacity,
                 std::uint32_t* outLen, std::uint8_t* out) override;
    std::uint32_t EncryptedSize(std::uint32_t ptLen) override;
    std::uint32_t DecryptedSize(std::uint32_t ctLen) override;
    void Release() override;

  private:
    // A reference that is not owned: it is never deleted here, and because of it the class has no
    // usable copy assignment.
    CryptoPrimitives& primitives_;
};

}  // namespace pellan
