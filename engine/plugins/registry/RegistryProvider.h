#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// The kinds a registry provider reports through GetKind.
enum class ProviderKind : std::uint32_t {
    StorageFactory = 3,
    ConnectionFactory = 5,
    KeyService = 6,
    TokenStore = 7,
};

// The four slots every provider held by the ProviderRegistry starts with.
class RegistryProvider {
  public:
    virtual ~RegistryProvider() = default;
    // Destroys the provider.
    virtual void Release() { delete this; }
    virtual ProviderKind GetKind() const = 0;
    // Nothing to prepare; reports success.
    virtual void Prepare(EngineStatus& status) { status = kSuccess; }

    RegistryProvider(const RegistryProvider&) = delete;
    RegistryProvider& operator=(const RegistryProvider&) = delete;

  protected:
    RegistryProvider() = default;
};

}  // namespace pellan
