#pragma once

#include "engine/plugins/connection/ConnectionProvider.h"
#include "engine/plugins/registry/RegistryProvider.h"

namespace pellan {

// Makes the connections of transport sessions (provider kind 5 of the registry).
class ConnectionFactory : public RegistryProvider {
  public:
    ConnectionFactory() = default;
    ProviderKind GetKind() const override { return ProviderKind::ConnectionFactory; }
    // A new connection of this platform, released through its Release slot; null when memory
    // runs out.
    virtual ConnectionProvider* CreateConnection();
};

}  // namespace pellan
