/*
 * Brings the engine up under its lock: the start-up settings are stored on every call, and the
 * four component steps run in order, stopping at the first error, until one full run has
 * succeeded. Any error reaches the caller as GeneralFailure.
 */
#include "engine/Engine.h"
#include "engine/frame/EngineState.h"
#include "engine/startup/EngineComponents.h"
#include "engine/startup/StartupSettings.h"

using pellan::IsError;

EngineStatus EngineInitialize() {
    pellan::EngineState& engine = pellan::Engine();
    // Held for the whole start-up, so that no entry point sees a half-built engine.
    if (!engine.lock.Lock()) {
        return pellan::status::GeneralFailure;
    }
    EngineStatus status = pellan::StoreStartupSettings();
    if (!IsError(status) && !engine.initialised) {
        for (auto step : {&pellan::CreateProviders, &pellan::CreateHandleTable,
                          &pellan::CreateEngineContext, &pellan::CreateUrlAllowList}) {
            status = step();
            if (IsError(status)) {
                break;
            }
        }
        // A failed run leaves this false, so the next call retries every step.
        engine.initialised = !IsError(status);
    }
    engine.lock.Unlock();
    return IsError(status) ? pellan::status::GeneralFailure : pellan::kSuccess;
}
