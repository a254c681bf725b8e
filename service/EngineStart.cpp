/*
 * Starts the engine at most once per process, and retries after a failed start.
 */
#include "service/EngineStart.h"

#include <atomic>
#include <mutex>

#include "engine/Engine.h"

namespace pellan {

bool StartEngineOnce() {
    static std::mutex lock;
    static std::atomic<bool> started = false;
    if (started) {
        return true;
    }
    std::lock_guard guard(lock);
    // The flag is checked again under the lock, so two first callers that both passed the unlocked
    // check do not both initialise the engine.
    if (!started && EngineInitialize() == kSuccess) {
        started = true;
    }
    return started;
}

}  // namespace pellan
