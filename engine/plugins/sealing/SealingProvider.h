#pragma once

#include <cstdint>
#include <memory>

#include "engine/frame/EngineStatus.h"

namespace pellan {

class SecureDataSource;

// The key material and cryptography of one protected value: its data key (wrapped for the
// owners), the extra-key salt, the sealing key derived from both and an optional extra key,
// the payload cipher, and the signature of the exported blob. Every operation writes its result
// into the status word passed first. The caller holds the engine lock.
class SealingProvider {
  public:
    virtual ~SealingProvider() = default;
    // Acquires the crypto objects and the key service; draws the salt and the data key.
    virtual void Initialise(EngineStatus& status) = 0;
    virtual void Release() = 0;
    // Derives the sealing key from the data key and the extra key's plaintext (none: no extra
    // key). The extra key must allow UseAsExtraKey and hold at least four characters.
    virtual void DeriveSealingKey(EngineStatus& status, SecureDataSource* extraKey) = 0;
    // AES-128-GCM under the sealing key with a fresh IV, into a GcmBlob.
    virtual void EncryptPayload(EngineStatus& status, std::uint32_t aadLen, const std::uint8_t* aad,
                                std::uint32_t ptLen, const std::uint8_t* pt,
                                std::uint32_t outCapacity, std::uint32_t* outLen,
                                std::uint8_t* out) = 0;
    virtual void DecryptPayload(EngineStatus& status, std::uint32_t aadLen, const std::uint8_t* aad,
                                std::uint32_t payloadLen, const std::uint8_t* payload,
                                std::uint32_t outCapacity, std::uint32_t* outLen,
                                std::uint8_t* out) = 0;
    virtual void CheckPayload(EngineStatus& status, std::uint32_t aadLen, const std::uint8_t* aad,
                              std::uint32_t payloadLen, const std::uint8_t* payload) = 0;
    // Fills count owner records of 264 bytes: the owner value, then the data key wrapped under
    // this machine's device token.
    virtual void WrapDataKey(EngineStatus& status, std::uint32_t count, const std::uint64_t* owners,
                             std::uint8_t* records) = 0;
    // Takes the data key from the first owner record.
    virtual void UnwrapDataKey(EngineStatus& status, std::uint32_t count,
                               const std::uint8_t* records) = 0;
    // Signs blob[0, total - 256) into its last 256 bytes, total being the header's total size.
    virtual void SignBlob(EngineStatus& status, std::uint32_t size, std::uint8_t* blob) = 0;
    // Checks the signature and the header rules of a blob to import.
    virtual void VerifyBlob(EngineStatus& status, std::uint32_t size, const std::uint8_t* blob) = 0;
    // The payload size for a plaintext length; 0 when there is none.
    virtual std::uint32_t PayloadSize(std::uint32_t ptLen) = 0;
    // The size of the buffer a payload is decrypted into; 0 when it does not fit 32 bits.
    virtual std::uint32_t PlaintextBound(std::uint32_t payloadLen) = 0;
    virtual void SetExtraKeySalt(EngineStatus& status, std::uint32_t len,
                                 const std::uint8_t* salt) = 0;
    virtual void GetExtraKeySalt(EngineStatus& status, std::uint32_t capacity,
                                 std::uint8_t* out) = 0;

  protected:
    SealingProvider() = default;
    SealingProvider(const SealingProvider&) = delete;
    SealingProvider& operator=(const SealingProvider&) = delete;
};

struct SealingProviderReleaser {
    void operator()(SealingProvider* provider) const noexcept { provider->Release(); }
};
using SealingProviderPtr = std::unique_ptr<SealingProvider, SealingProviderReleaser>;

// A new provider sealed to this machine's device identity, not yet initialised; null when
// memory runs out.
SealingProviderPtr CreateSealingProvider() noexcept;

}  // namespace pellan
