#pragma once

#include <unistd.h>

namespace pellan {

// Owns the descriptor of one open file and closes it when dropped; Close reports whether the kernel
// accepted the close, which matters after writes.
class FileHandle {
  public:
    FileHandle() noexcept = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.Take()) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Take();
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }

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
