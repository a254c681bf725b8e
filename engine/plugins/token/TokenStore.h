#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/registry/RegistryProvider.h"

namespace pellan {

// Reads and writes device token files in the folder "token" under the data directory.
class TokenStore : public RegistryProvider {
  public:
    // The largest token file that is read; anything longer is not a token.
    static constexpr std::uint32_t kMaxTokenFileSize = 5000;
    static constexpr const char* kFolder = "token";

    ProviderKind GetKind() const override { return ProviderKind::TokenStore; }

    // Nothing to set up; reports success.
    virtual void Initialise(EngineStatus& status);
    // Replaces the file name with the len bytes of data. The new content is complete on disk
    // before it takes the name, so a crash never leaves a half-written token behind.
    virtual void WriteToken(EngineStatus& status, std::uint32_t len, const std::uint8_t* data,
                            const char* name);
    // Reads the file name into data (replaced; cleared on failure) and its length into len. A
    // file longer than kMaxTokenFileSize is InvalidTokenData; one that cannot be read gives the
    // file system status. Either is left in place for the caller to set aside.
    virtual void ReadToken(EngineStatus& status, std::uint32_t* len, SecureBuffer* data,
                           const char* name);

    // Keeps the file name aside under "<name>.replaced-<unix time>" (0600, never overwriting an
    // earlier one) before a new token takes its place. Success when there is no such file.
    virtual void SetTokenAside(EngineStatus& status, const char* name);
};

}  // namespace pellan
