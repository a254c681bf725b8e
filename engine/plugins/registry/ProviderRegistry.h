#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "engine/plugins/registry/RegistryProvider.h"

namespace pellan {

// The engine's four providers, one slot per kind. Start-up fills the slots (storage factory,
// connection factory, token store, key service); callers fetch the slot of the kind they need
// and check that the provider there reports that kind, with the status their own rules give for
// a missing provider or another kind.
class ProviderRegistry {
  public:
    // The provider in the slot meant for kind, or null. Its own GetKind may differ.
    RegistryProvider* Slot(ProviderKind kind) const noexcept;
    // Puts provider into the slot meant for kind, releasing the one there before.
    void Install(ProviderKind kind, std::unique_ptr<RegistryProvider> provider) noexcept;

    // The provider of kind as a T when it is there and reports that kind, else null; missing
    // tells which of the two failed.
    template <typename T>
    T* Fetch(ProviderKind kind, bool* missing = nullptr) const noexcept {
        RegistryProvider* provider = Slot(kind);
        if (missing != nullptr) {
            *missing = provider == nullptr;
        }
        if (provider == nullptr || provider->GetKind() != kind) {
            return nullptr;
        }
        return static_cast<T*>(provider);
    }

  private:
    struct Releaser {
        void operator()(RegistryProvider* provider) const noexcept { provider->Release(); }
    };
    static std::size_t Index(ProviderKind kind) noexcept;

    std::array<std::unique_ptr<RegistryProvider, Releaser>, 4> slots_;
};

}  // namespace pellan
