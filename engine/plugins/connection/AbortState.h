#pragma once

#include <atomic>
#include <cstdint>

namespace pellan {

// Whether a connection was aborted, and who destroys it afterwards. The sending thread and the
// aborting thread each change the state with one atomic step, so exactly one of them sees the
// other's mark and takes the object down.
class AbortState {
  public:
    void BeginSend() noexcept { bits_.fetch_or(kSending, std::memory_order_acq_rel); }
    // True when an abort came during the send: the sender destroys the connection.
    bool EndSend() noexcept {
        return (bits_.fetch_and(static_cast<std::uint8_t>(~kSending), std::memory_order_acq_rel) &
                kAborted) != 0;
    }
    // True when a send is in flight and will destroy the connection; false when the aborting
    // caller must destroy it.
    bool Abort() noexcept {
        return (bits_.fetch_or(kAborted, std::memory_order_acq_rel) & kSending) != 0;
    }
    bool Aborted() const noexcept {
        return (bits_.load(std::memory_order_acquire) & kAborted) != 0;
    }

  private:
    static constexpr std::uint8_t kSending = 1;
    static constexpr std::uint8_t kAborted = 2;
    std::atomic<std::uint8_t> bits_{0};
};

}  // namespace pellan
