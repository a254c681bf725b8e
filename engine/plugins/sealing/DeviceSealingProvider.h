/*
 * Declares the device sealing provider, a SealingProvider that holds the crypto objects and key
 * service it looks up at Initialise. It also holds the data key, the sealing key derived from it,
 * a flag telling whether that key exists, and the salt used when an extra key is mixed in. All key
 * material lives in fixed arrays that the destructor wipes.
 */
#pragma once

#include <array>
#include <cstdint>

#include "engine/plugins/sealing/SealedBlobLayout.h"
#include "engine/plugins/sealing/SealingProvider.h"

namespace pellan {

class CbcCipher;
class CryptoPrimitives;
class GcmCipher;
class KeyService;

// The sealing provider of this system: data keys wrapped and blobs signed with the device token
// of the engine's DeviceIdentity through the registry's key service.
class DeviceSealingProvider final : public SealingProvider {
  public:
    // The size of the data key, the sealing key and the CMAC output, matching the AES-128
    // primitive used to derive the sealing key.
    static constexpr std::uint32_t kKeySize = 16;
    // The length of the random GCM IV drawn for each encryption.
    static constexpr std::uint32_t kIvSize = 12;
    // PBKDF2 iteration count used when deriving a secret from an extra key.
    static constexpr std::uint32_t kExtraKeyIterations = 5000;

    // The constructor is noexcept, so CreateSealingProvider can build the provider with nothrow
    // new.
    DeviceSealingProvider() noexcept = default;
    ~DeviceSealingProvider() override;

    void Initialise(EngineStatus& status) override;
    void Release() override;
    void DeriveSealingKey(EngineStatus& status, SecureDataSource* extraKey) override;
    void EncryptPayload(EngineStatus& status, std::uint32_t aadLen, const std::uint8_t* aad,
                        std::uint32_t ptLen, const std::uint8_t* pt, std::uint32_t outCapacity,
                        std::uint32_t* outLen, std::uint8_t* out) override;
    void DecryptPayload(EngineStatus& status, std::uint32_t aadLen, const std::uint8_t* aad,
                        std::uint32_t payloadLen, const std::uint8_t* payload,
                        std::uint32_t outCapacity, std::uint32_t* outLen,
                        std::uint8_t* out) override;
    void CheckPayload(EngineStatus& status, std::uint32_t aadLen, const std::uint8_t* aad,
                      std::uint32_t payloadLen, const std::uint8_t* payload) override;
    void WrapDataKey(EngineStatus& status, std::uint32_t count, const std::uint64_t* owners,
                     std::uint8_t* records) override;
    void UnwrapDataKey(EngineStatus& status, std::uint32_t count,
                       const std::uint8_t* records) override;
    void SignBlob(EngineStatus& status, std::uint32_t size, std::uint8_t* blob) override;
    void VerifyBlob(EngineStatus& status, std::uint32_t size, const std::uint8_t* blob) override;
    std::uint32_t PayloadSize(std::uint32_t ptLen) override;
    std::uint32_t PlaintextBound(std::uint32_t payloadLen) override;
    void SetExtraKeySalt(EngineStatus& status, std::uint32_t len,
                         const std::uint8_t* salt) override;
    void GetExtraKeySalt(EngineStatus& status, std::uint32_t capacity, std::uint8_t* out) override;

  private:
    CbcCipher* cbcCipher_ = nullptr;
    GcmCipher* gcmCipher_ = nullptr;
    CryptoPrimitives* primitives_ = nullptr;
    // Taken from the registry at Initialise and used by the wrap and unwrap calls; SignBlob and
    // VerifyBlob fetch the service again on each call instead.
    KeyService* keyService_ = nullptr;
    // Drawn at random in Initialise, replaced by UnwrapDataKey, and read by DeriveSealingKey and
    // WrapDataKey.
    std::array<std::uint8_t, kKeySize> dataKey_{};
    // Meaningful only while keyReady_ is 1.
    std::array<std::uint8_t, kKeySize> sealingKey_{};
    // Set to 0 by Initialise and to 1 by a successful DeriveSealingKey; every payload call
    // requires 1.
    std::uint8_t keyReady_ = 0;
    // Random after Initialise or set through SetExtraKeySalt; this is the PBKDF2 salt for the
    // extra key.
    std::array<std::uint8_t, sealed_blob::kSaltSize> extraKeySalt_{};
};

}  // namespace pellan
