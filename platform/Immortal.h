#pragma once

#include <new>
#include <utility>

namespace pellan {

// Holds a process-wide object that is constructed on first use and never destroyed, so that a
// terminate hook or a detached thread running during static destruction still finds it intact.
template <typename T>
class Immortal {
  public:
    template <typename... Args>
    explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    // Deliberately leaves the object alive.
    ~Immortal() {}

    T& get() noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    T& operator*() noexcept { return value_; }

  private:
    union {
        T value_;
    };
};

}  // namespace pellan
