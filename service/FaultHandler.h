#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>

namespace pellan {

class CleanupList;
template <typename T>
class Immortal;

// A hardware fault carried as an ordinary thrown exception. This platform translates no faults
// into it; the type exists so that catch clauses written for it compile everywhere.
class SE_Exception {
  public:
    explicit SE_Exception(std::uint32_t code) noexcept : code_(code) {}
    std::uint32_t code() const noexcept { return code_; }

  private:
    std::uint32_t code_;
};

// Decides what happens when the process dies abnormally. Created during static initialisation,
// before main, and never destroyed. It hooks std::terminate: the hook runs the clean-up list
// once, then hands over to the terminate handler that was installed before it, or, when there
// was none (the C++ runtime's own default counts as none), ends the process with exit code -1
// (status 255).
class FaultHandler {
  public:
    // The exit code of a process that the hook ends itself.
    static constexpr int kAbnormalExitCode = -1;

    static FaultHandler& Instance();

    virtual ~FaultHandler();
    // The list whose RunAll the hook calls; may be null.
    virtual void SetListener(CleanupList* listener);
    // The engine lock reports the thread that holds it (0 on release). Nothing is kept.
    virtual bool SetEngineThread(pid_t threadId);

    FaultHandler(const FaultHandler&) = delete;
    FaultHandler& operator=(const FaultHandler&) = delete;

  private:
    friend class Immortal<FaultHandler>;
    FaultHandler();
    [[noreturn]] static void OnTerminate() noexcept;

    std::atomic<CleanupList*> listener_{nullptr};
    std::terminate_handler previous_ = nullptr;
};

}  // namespace pellan
