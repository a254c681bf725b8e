#pragma once

#include "engine/frame/SecureBuffer.h"

namespace pellan {

// Wipes a fixed-size value (a key or block on the stack) when the scope ends, whichever way the
// function leaves it.
template <typename T>
class WipeOnExit {
  public:
    explicit WipeOnExit(T& value) noexcept : value_(value) {}
    ~WipeOnExit() { Wipe(&value_, sizeof(value_)); }

    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    T& value_;
};

}  // namespace pellan
