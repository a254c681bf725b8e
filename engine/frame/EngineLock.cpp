#include "engine/frame/EngineLock.h"

#include <unistd.h>

#include <exception>
#include <system_error>

#include "service/FaultHandler.h"

namespace pellan {
namespace {

// A thread's id never changes, and every entry point reports it: ask the kernel once per thread.
pid_t CurrentThreadId() noexcept {
    thread_local const pid_t id = gettid();
    return id;
}

}  // namespace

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
    FaultHandler::Instance().SetEngineThread(CurrentThreadId());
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
    FaultHandler::Instance().SetEngineThread(CurrentThreadId());
}

}  // namespace pellan
