#include "service/CleanupList.h"

#include <new>

#include "platform/Immortal.h"
#include "service/FaultHandler.h"

namespace pellan {

CleanupList& CleanupList::Instance() {
    static Immortal<CleanupList> list;
    return list.get();
}

bool CleanupList::Append(CleanupRoutine routine) noexcept {
    // A routine is only worth registering if the hook that runs it is in place.
    FaultHandler::Instance();
    std::lock_guard lock(mutex_);
    try {
        routines_.push_back(routine);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void CleanupList::RunAll() noexcept {
    // The list lock is not held while a routine runs, so a routine may append without
    // deadlocking; what it appends runs after it.
    for (std::size_t i = 0;; ++i) {
        CleanupRoutine routine = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (i >= routines_.size()) {
                return;
            }
            routine = routines_[i];
        }
        if (routine != nullptr) {
            routine();
        }
    }
}

}  // namespace pellan
