#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

// Signs and checks access tokens with the service key: 32 random bytes kept by the engine as a
// protected value and persisted in protected storage, so that tokens outlive a restart. One
// signer per process; it and the key are set up under one process-wide mutex so that two first
// requests cannot make two keys.
class TokenSigner {
  public:
    // The process's signer, created on first use after a probe that the engine can protect a
    // value bound to this machine. Null when the probe fails; a later call tries again.
    static TokenSigner* Instance() noexcept;

    // The Base64 text of HMAC-SHA256 over the input with the service key.
    EngineStatus Sign(std::string_view input, std::string& signature) noexcept;
    // Success when the presented text equals the input's signature; InvalidSealedData otherwise.
    EngineStatus CheckSignature(std::string_view input, std::string_view presented) noexcept;

    // Only Instance can name the key, so no other signer can exist.
    class CreationKey {
        friend class TokenSigner;
        CreationKey() = default;
    };
    explicit TokenSigner(CreationKey) noexcept {}
    TokenSigner(const TokenSigner&) = delete;
    TokenSigner& operator=(const TokenSigner&) = delete;

  private:
    // Reads the key out of its engine object, loading it from storage or making a new one.
    // Call with the signer mutex held.
    EngineStatus ObtainKey(SecureBuffer& key) noexcept;
    EngineStatus ReadLoadedKey(SecureBuffer& key) noexcept;
    EngineStatus LoadStoredKey(SecureBuffer& key) noexcept;
    EngineStatus CreateKey(SecureBuffer& key) noexcept;
    // Forgets the current key object, destroying it in the engine.
    void DropKeyObject() noexcept;

    EngineHandle keyHandle_ = 0;
    // The extra key of the key object; the key has none.
    std::uint64_t keyOwner_ = 0;
};

}  // namespace pellan
