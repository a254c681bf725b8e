#pragma once

#include <exception>
#include <utility>

#include "engine/frame/EngineState.h"
#include "engine/frame/EngineStatus.h"

namespace pellan {

// The common frame of every engine entry point (SecureData*, SecureStorage*, SecureTransport*):
//
//   EngineStatus SecureDataDestroy(EngineHandle handle) {
//       return RunEntryPoint([&]() -> EngineStatus { ...checks, lookup, operation... });
//   }
//
// It takes the engine lock (OutOfMemory when it cannot), answers GeneralFailure until start-up
// has succeeded, runs the body under the lock and turns any non-error result into 0. The body
// does the entry point's own argument checks and lookups. An exception that leaves the body
// ends the process through std::terminate, whose hook runs the clean-up routines: no entry point
// ever returns by exception.
template <typename Body>
EngineStatus RunEntryPoint(Body&& body) noexcept {
    EngineState& engine = Engine();
    EngineLockGuard guard(engine.lock);
    if (!guard.held()) {
        return status::OutOfMemory;
    }
    if (!engine.initialised) {
        return status::GeneralFailure;
    }
    try {
        return FinalStatus(std::forward<Body>(body)());
    } catch (...) {
        std::terminate();
    }
}

}  // namespace pellan
