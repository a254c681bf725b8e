/*
 * Builds the engine's shared components in the global EngineState: the provider registry with its
 * four providers, the handle table, the engine context with its device identity, and the URL allow
 * list. Each Create function is noexcept and turns allocation failures into a status. The last
 * three undo what they made when they fail, and CreateProviders does so only for a registry it
 * created itself. Clean-up routines go onto the process clean-up list for the handle table,
 * context and allow list. Per-routine flags make sure a retried start-up appends each routine only
 * once. LoadOrCreateToken depends on CreateProviders having installed the token store and key
 * service.
 */
#include "engine/startup/EngineComponents.h"

#include <memory>
#include <new>

#include "engine/frame/EngineContext.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/connection/ConnectionFactory.h"
#include "engine/plugins/registry/ProviderRegistry.h"
#include "engine/plugins/storage/StorageFactory.h"
#include "engine/plugins/token/DeviceIdentity.h"
#include "engine/plugins/token/KeyService.h"
#include "engine/plugins/token/TokenStore.h"
#include "engine/startup/UrlAllowList.h"
#include "service/CleanupList.h"

namespace pellan {
namespace {

// The clean-up routines run from the terminate hook, on whatever thread is dying; they do not
// take the engine lock, which that thread may hold or another thread may never give back.

void CleanUpHandleTable() {
    // Calling this twice is harmless, because the check skips a table that is already gone.
    EngineState& engine = Engine();
    if (engine.handles) {
        // Each SecureData wipes its payload as it is released.
        engine.handles->ReleaseAll();
        engine.handles.reset();
    }
}

void CleanUpEngineContext() {
    EngineState& engine = Engine();
    if (engine.context) {
        // The identity is released explicitly before the context itself is dropped.
        engine.context->ReleaseIdentity();
        engine.context.reset();
    }
}

void CleanUpUrlAllowList() {
    Engine().urlAllowList.reset();
}

// Appends routine the first time a component is made; a retried start-up does not add it
// again. False when the list cannot take it.
bool RegisterOnce(bool& registered, CleanupRoutine routine) {
    // A failed Append leaves the flag false, so the next call tries again. Once it succeeds, the
    // flag is never cleared.
    if (!registered) {
        registered = CleanupList::Instance().Append(routine);
    }
    return registered;
}

// These flags stay set after their component is reset. A routine registered earlier therefore
// still runs, and each routine copes with an empty member.
bool g_handleTableRegistered = false;
bool g_contextRegistered = false;
bool g_allowListRegistered = false;

template <typename Provider>
std::unique_ptr<Provider> Make() {
    // A nothrow new turns an allocation failure into an empty pointer, which callers report as
    // OutOfMemory.
    return std::unique_ptr<Provider>(new (std::nothrow) Provider());
}

EngineStatus InstallProviders(ProviderRegistry& registry) {
    // Both providers are created before either is installed. If one of them is missing, the other
    // is freed as the function returns.
    std::unique_ptr<RegistryProvider> storage = CreateStorageFactory();
    std::unique_ptr<RegistryProvider> connections = Make<ConnectionFactory>();
    if (!storage || !connections) {
        return status::OutOfMemory;
    }
    registry.Install(ProviderKind::StorageFactory, std::move(storage));
    registry.Install(ProviderKind::ConnectionFactory, std::move(connections));

    EngineStatus status = kSuccess;
    std::unique_ptr<TokenStore> tokens = Make<TokenStore>();
    if (!tokens) {
        return status::OutOfMemory;
    }
    // A failure here leaves the storage and connection providers already installed in the
    // registry.
    tokens->Initialise(status);
    if (IsError(status)) {
        return status;
    }
    registry.Install(ProviderKind::TokenStore, std::move(tokens));

    // The key service also creates the installation settings of its base secret when they are
    // absent.
    std::unique_ptr<KeyService> keys = Make<KeyService>();
    if (!keys) {
        return status::OutOfMemory;
    }
    // The key service is installed only after both Prepare and Initialise succeed.
    keys->Prepare(status);
    if (!IsError(status)) {
        keys->Initialise(status);
    }
    if (IsError(status)) {
        return status;
    }
    registry.Install(ProviderKind::KeyService, std::move(keys));
    return kSuccess;
}

}  // namespace

EngineStatus CreateProviders() noexcept {
    EngineState& engine = Engine();
    // Only a registry made by this call is discarded on failure. An existing one keeps whatever
    // InstallProviders installed before the error.
    const bool made = !engine.providers;
    EngineStatus status = kSuccess;
    try {
        if (made) {
            // make_shared can throw bad_alloc, which the catch below turns into a status.
            engine.providers = std::make_shared<ProviderRegistry>();
        }
        status = InstallProviders(*engine.providers);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
    if (IsError(status) && made) {
        engine.providers.reset();
    }
    return status;
}

EngineStatus CreateHandleTable() noexcept {
    EngineState& engine = Engine();
    // An existing table is kept and counted as success.
    if (engine.handles) {
        return kSuccess;
    }
    engine.handles.reset(new (std::nothrow) HandleTable());
    if (!engine.handles) {
        return status::OutOfMemory;
    }
    // Without a registered clean-up the new table is not kept, and the call reports
    // GeneralFailure.
    if (!RegisterOnce(g_handleTableRegistered, &CleanUpHandleTable)) {
        engine.handles.reset();
        return status::GeneralFailure;
    }
    return kSuccess;
}

EngineStatus CreateEngineContext() noexcept {
    EngineState& engine = Engine();
    EngineStatus status = kSuccess;
    try {
        // Unlike the handle table, a context is always made anew and replaces any earlier one.
        engine.context = std::make_shared<EngineContext>();
        std::unique_ptr<DeviceIdentity, EngineContext::Releaser> identity(new (std::nothrow)
                                                                              DeviceIdentity());
        if (!identity) {
            status = status::OutOfMemory;
        } else {
            // The identity is set into the context even when InitialiseIdentity fails. Resetting
            // the context below then drops both.
            identity->InitialiseIdentity(status, 0);
            engine.context->SetIdentity(std::move(identity));
        }
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
    // The clean-up routine is registered only when the context and identity are complete.
    if (!IsError(status) && !RegisterOnce(g_contextRegistered, &CleanUpEngineContext)) {
        status = status::GeneralFailure;
    }
    if (IsError(status)) {
        engine.context.reset();
    }
    return status;
}

EngineStatus CreateUrlAllowList() noexcept {
    EngineState& engine = Engine();
    std::unique_ptr<UrlAllowList> list;
    // On failure, whatever Build put into list is discarded as the function returns.
    EngineStatus status = UrlAllowList::Build(engine.settings, list);
    if (IsError(status)) {
        return status;
    }
    try {
        engine.urlAllowList = std::move(list);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    // If the clean-up cannot be registered, the list just installed is dropped again.
    if (!RegisterOnce(g_allowListRegistered, &CleanUpUrlAllowList)) {
        engine.urlAllowList.reset();
        return status::GeneralFailure;
    }
    return kSuccess;
}

}  // namespace pellan
