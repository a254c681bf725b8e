#pragma once

#include "engine/frame/EngineStatus.h"

namespace pellan {

// The engine-wide components that start-up makes, each into its global in Engine(). A step that
// fails takes down what it made itself and leaves the global null; what earlier steps made
// stays. Each component that owns heap state registers, once per process, a clean-up routine
// with the CleanupList that frees it when the process dies abnormally; a registration that
// fails fails the step with GeneralFailure.

// The provider registry with the storage factory, the connection factory, the token store
// (initialised) and the key service (prepared and initialised).
EngineStatus CreateProviders() noexcept;

// The handle table (kept when an earlier start-up attempt made it already).
EngineStatus CreateHandleTable() noexcept;

// The engine context with this machine's initialised DeviceIdentity (identifier 0).
EngineStatus CreateEngineContext() noexcept;

// The URL allow-list from the engine settings.
EngineStatus CreateUrlAllowList() noexcept;

}  // namespace pellan
