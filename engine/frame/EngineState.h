#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/frame/EngineLock.h"
#include "engine/frame/EngineObject.h"
#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineStatus.h"
#include "engine/frame/HandleTable.h"

namespace pellan {

class ProviderRegistry;
class EngineContext;
class UrlAllowList;

// Everything the engine keeps for the life of the process. Start-up fills it under the lock;
// every other access happens under the lock too. The components that own heap state are reset
// by their clean-up routines when the process dies abnormally, never during normal operation.
struct EngineState {
    bool initialised = false;
    EngineLock lock;
    std::unique_ptr<HandleTable> handles;
    EngineSettings settings;
    std::shared_ptr<ProviderRegistry> providers;
    std::shared_ptr<EngineContext> context;
    std::shared_ptr<UrlAllowList> urlAllowList;
};

// The one engine; it exists from first use and is never destroyed.
EngineState& Engine() noexcept;

// Adds a setting to the engine's settings (see EngineSettings::Set).
EngineStatus SetEngineSetting(std::uint32_t number, const void* bytes, std::size_t length) noexcept;

// Typed lookups of the entry points: null for handle 0, when there is no table yet, for an
// unknown or stale handle, or for an object of another type.
EngineObject* FindSecureData(EngineHandle handle) noexcept;
EngineObject* FindTransportSession(EngineHandle handle) noexcept;

}  // namespace pellan
