/*
 * Looks up what sealing needs from the engine's global state: the key service from the provider
 * registry, and this machine's token and binding value from the context's DeviceIdentity. Each
 * kind of absence maps to its own status.
 */
#include "engine/plugins/sealing/DeviceKeys.h"

#include "engine/frame/EngineContext.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/registry/ProviderRegistry.h"
#include "engine/plugins/token/DeviceIdentity.h"
#include "engine/plugins/token/KeyService.h"

namespace pellan {

EngineStatus FetchKeyService(KeyService*& keyService) noexcept {
    // keyService is null on every failure path, so callers never hold a stale pointer after an
    // error.
    keyService = nullptr;
    const auto& registry = Engine().providers;
    if (!registry) {
        return status::OutOfMemory;
    }
    bool missing = false;
    keyService = registry->Fetch<KeyService>(ProviderKind::KeyService, &missing);
    if (keyService == nullptr) {
        // missing tells an empty slot (OutOfMemory) apart from a slot holding a provider of
        // another kind (GeneralFailure).
        return missing ? status::OutOfMemory : status::GeneralFailure;
    }
    return kSuccess;
}

EngineStatus FetchDeviceIdentity(DeviceKeys& keys) noexcept {
    const auto& context = Engine().context;
    if (!context) {
        return status::GeneralFailure;
    }
    const DeviceIdentity* identity = context->identity();
    if (identity == nullptr) {
        return status::AccessDenied;
    }
    keys.token = identity->TokenBytes();
    keys.binding = identity->BindingValue();
    return kSuccess;
}

}  // namespace pellan
