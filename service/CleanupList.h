#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace pellan {

// A routine that frees one engine component's heap state when the process dies abnormally.
using CleanupRoutine = void (*)();

// The process-wide, ordered list of clean-up routines that the terminate hook runs. It exists
// before main and is never destroyed; a normal exit runs nothing.
class CleanupList {
  public:
    static CleanupList& Instance();

    // Adds a routine at the end; false when the list cannot grow. A null routine is kept and
    // skipped when the list runs.
    bool Append(CleanupRoutine routine) noexcept;

    // Calls every non-null routine once, in the order of appending.
    void RunAll() noexcept;

    CleanupList() = default;
    CleanupList(const CleanupList&) = delete;
    CleanupList& operator=(const CleanupList&) = delete;

  private:
    std::mutex mutex_;
    std::vector<CleanupRoutine> routines_;
};

}  // namespace pellan
