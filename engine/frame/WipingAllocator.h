#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

// An allocator that wipes every block before it is released, for standard containers that hold
// secrets while they grow (a SecureBuffer has a fixed length).
template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        Wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using SecureVector = std::vector<T, WipingAllocator<T>>;

}  // namespace pellan
