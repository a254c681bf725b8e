#pragma once

#include <mutex>

namespace pellan {

// The one lock that serialises every engine entry point. A thread that holds it may take it
// again.
class EngineLock {
  public:
    // False when the lock could not be taken; the caller then holds nothing.
    bool Lock() noexcept;
    void Unlock() noexcept;

  private:
    std::recursive_mutex mutex_;
};

// Holds the engine lock for a scope and reports the holding thread to the fault handler (0 when
// it lets go). Entry points answer OutOfMemory when held() is false.
class EngineLockGuard {
  public:
    explicit EngineLockGuard(EngineLock& lock) noexcept;
    ~EngineLockGuard();
    EngineLockGuard(const EngineLockGuard&) = delete;
    EngineLockGuard& operator=(const EngineLockGuard&) = delete;

    bool held() const noexcept { return held_; }

  private:
    EngineLock& lock_;
    bool held_;
};

// Gives the lock up for a scope inside an entry point (the network transfer of a request, so
// that another thread can abort it) and takes it back at the end. The caller must hold the lock
// exactly once.
class EngineLockRelease {
  public:
    explicit EngineLockRelease(EngineLock& lock) noexcept;
    ~EngineLockRelease();
    EngineLockRelease(const EngineLockRelease&) = delete;
    EngineLockRelease& operator=(const EngineLockRelease&) = delete;

  private:
    EngineLock& lock_;
};

}  // namespace pellan
