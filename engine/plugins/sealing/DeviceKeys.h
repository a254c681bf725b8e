#pragma once

#include <cstdint>
#include <span>

#include "engine/frame/EngineStatus.h"

namespace pellan {

class KeyService;

// What every key service call of sealing needs: the service and this machine's token and
// binding value (views into the DeviceIdentity, valid while the engine lock is held).
struct DeviceKeys {
    KeyService* keyService = nullptr;
    std::span<const std::uint8_t> token;
    std::span<const std::uint8_t> binding;
};

// The registry's key service: OutOfMemory when there is no registry or no provider in its
// slot, GeneralFailure when the provider there is of another kind.
EngineStatus FetchKeyService(KeyService*& keyService) noexcept;

// Whether the engine has its context (GeneralFailure otherwise), then the DeviceIdentity's
// token and binding value (AccessDenied without an identity).
EngineStatus FetchDeviceIdentity(DeviceKeys& keys) noexcept;

}  // namespace pellan
