#pragma once

#include <unistd.h>

namespace pellan {

// Owns one file descriptor and closes it when dropped; Close reports whether the kernel accepted
// the close, which matters after writes.
class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Take()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Take();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Close(); }

    bool valid() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

    // The descriptor is gone afterwards whatever close(2) reports; a failed close is not retried
    // because the descriptor number may already belong to another file.
    bool Close() noexcept {
        if (fd_ < 0) {
            return true;
        }
        const int fd = Take();
        return ::close(fd) == 0;
    }

  private:
    int Take() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    int fd_ = -1;
};

}  // namespace pellan
