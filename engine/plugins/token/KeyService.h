#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/registry/RegistryProvider.h"
#include "platform/SettingsStore.h"

namespace pellan {

class CryptoPrimitives;
class GcmCipher;
class RsaKeyOps;

// The device key service: holds this installation's base secret, makes device tokens and runs
// every RSA operation with the key pairs inside a token, which it opens for the length of one
// call only. Every operation writes its result into the status word passed first.
//
// Statuses: NullArgument for null pointers, GeneralFailure for wrong sizes or a service that is
// not initialised, TokenKindMismatch for a token of another version, InvalidTokenData for a
// token that does not open or whose inner lengths disagree; the statuses of RsaKeyOps pass
// through (CryptoFailed, InvalidSealedData for a signature that does not hold).
class KeyService : public RegistryProvider {
  public:
    static constexpr std::uint32_t kBindingSize = 32;
    static constexpr std::uint32_t kDataKeySize = 16;
    static constexpr std::uint32_t kWrappedKeySize = 256;
    static constexpr std::uint32_t kSignatureSize = 256;

    // The installation settings come from store (the machine's settings store by default).
    KeyService();
    explicit KeyService(SettingsStore store);
    ~KeyService() override;

    ProviderKind GetKind() const override { return ProviderKind::KeyService; }

    // Acquires the crypto objects, builds the base secret from the installation settings
    // (creating them when absent) and marks the service ready.
    virtual void Initialise(EngineStatus& status);
    // A new token for the binding value, with two fresh key pairs. token is replaced; tokenLen
    // receives its length.
    virtual void CreateToken(EngineStatus& status, std::uint32_t* tokenLen, SecureBuffer* token,
                             std::uint32_t bindingLen, const std::uint8_t* binding);
    // Wraps a 16-byte key under the token's wrap key; writes 256 bytes.
    virtual void WrapKey(EngineStatus& status, std::uint32_t keyLen, const std::uint8_t* key,
                         std::uint32_t tokenLen, const std::uint8_t* token,
                         std::uint32_t bindingLen, const std::uint8_t* binding,
                         std::uint32_t outCapacity, std::uint32_t* outLen, std::uint8_t* out);
    // Unwraps 256 bytes into the 16-byte key; outCapacity must be exactly 16.
    virtual void UnwrapKey(EngineStatus& status, std::uint32_t wrappedLen,
                           const std::uint8_t* wrapped, std::uint32_t tokenLen,
                           const std::uint8_t* token, std::uint32_t bindingLen,
                           const std::uint8_t* binding, std::uint32_t outCapacity,
                           std::uint32_t* outLen, std::uint8_t* out);
    // RSASSA-PSS signature of SHA-256(data) with the token's sign key; sigCapacity must be
    // exactly 256.
    virtual void Sign(EngineStatus& status, std::uint32_t dataLen, const std::uint8_t* data,
                      std::uint32_t tokenLen, const std::uint8_t* token, std::uint32_t bindingLen,
                      const std::uint8_t* binding, std::uint32_t sigCapacity, std::uint8_t* sig);
    // Checks a signature made by Sign; sigLen must be exactly 256.
    virtual void Verify(EngineStatus& status, std::uint32_t dataLen, const std::uint8_t* data,
                        std::uint32_t tokenLen, const std::uint8_t* token, std::uint32_t bindingLen,
                        const std::uint8_t* binding, std::uint32_t sigLen, const std::uint8_t* sig);
    // Success when the token opens with this base secret and binding value.
    virtual void CheckToken(EngineStatus& status, std::uint32_t tokenLen, const std::uint8_t* token,
                            std::uint32_t bindingLen, const std::uint8_t* binding);

  private:
    // Opens a token; with plaintext non-null the token plaintext is decrypted into it.
    EngineStatus OpenToken(std::uint32_t tokenLen, const std::uint8_t* token,
                           std::uint32_t bindingLen, const std::uint8_t* binding,
                           SecureBuffer* plaintext);
    EngineStatus DeriveTokenKey(const std::uint8_t* binding, SecureBuffer& key);
    template <typename Use>
    void WithOpenToken(EngineStatus& status, std::uint32_t tokenLen, const std::uint8_t* token,
                       std::uint32_t bindingLen, const std::uint8_t* binding, Use&& use);
    template <typename Use>
    void WithSignKey(EngineStatus& status, std::uint32_t dataLen, const std::uint8_t* data,
                     std::uint32_t tokenLen, const std::uint8_t* token, std::uint32_t bindingLen,
                     const std::uint8_t* binding, std::uint32_t sigLen, const std::uint8_t* sig,
                     Use&& use);

    SettingsStore settings_;
    SecureBuffer baseSecret_;
    RsaKeyOps* rsa_ = nullptr;
    GcmCipher* gcm_ = nullptr;
    CryptoPrimitives* primitives_ = nullptr;
    bool ready_ = false;
};

}  // namespace pellan
