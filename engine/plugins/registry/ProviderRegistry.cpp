/*
 * Keeps at most one owned provider per kind in a fixed array of four slots, indexed by kind.
 */
#include "engine/plugins/registry/ProviderRegistry.h"

#include <utility>

namespace pellan {

std::size_t ProviderRegistry::Index(ProviderKind kind) noexcept {
    switch (kind) {
        case ProviderKind::StorageFactory:
            return 0;
        case ProviderKind::ConnectionFactory:
            return 1;
        case ProviderKind::KeyService:
            return 2;
        case ProviderKind::TokenStore:
            return 3;
    }
    // A value outside the listed kinds falls back to slot 0.
    return 0;
}

RegistryProvider* ProviderRegistry::Slot(ProviderKind kind) const noexcept {
    return slots_[Index(kind)].get();
}

void ProviderRegistry::Install(ProviderKind kind,
                               std::unique_ptr<RegistryProvider> provider) noexcept {
    // Installing replaces and destroys any provider already in the slot; a null provider empties
    // it.
    slots_[Index(kind)].reset(provider.release());
}

}  // namespace pellan
