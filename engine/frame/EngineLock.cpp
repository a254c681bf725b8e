#include "engine/frame/EngineLock.h"

#include <unistd.h>

#include <exception>
#include <system_error>

#include "service/FaultHandler.h"

namespace pellan {

bool EngineLock::Lock() noexcept {
    try {
        mutex_.lock();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void EngineLock::Unlock() noexcept {
    mutex_.unlock();
}

EngineLockGuard::EngineLockGuard(EngineLock& lock) noexcept : lock_(lock), held_(lock.Lock()) {
    FaultHandler::Instance().SetEngineThread(gettid());
}

EngineLockGuard::~EngineLockGuard() {
    FaultHandler::Instance().SetEngineThread(0);
    if (held_) {
        lock_.Unlock();
    }
}

EngineLockRelease::EngineLockRelease(EngineLock& lock) noexcept : lock_(lock) {
    FaultHandler::Instance().SetEngineThread(0);
    lock_.Unlock();
}

EngineLockRelease::~EngineLockRelease() {
    // Carrying on without the lock would let two threads change engine state at once.
    if (!lock_.Lock()) {
        std::terminate();
    }
    FaultHandler::Instance().SetEngineThread(gettid());
}

}  // namespace pellan
