/*
 * Implements the wiped byte buffer. Every path that drops a block (the destructor, move
 * assignment, Clear) wipes it with OPENSSL_cleanse before delete[]. All allocation goes through
 * the size constructor, which enforces the 32-bit limit and zero-fills the block. Copy assignment,
 * Assign and Resize build a complete new buffer first and only then move it in, so a throw leaves
 * the old content untouched.
 */
#include "engine/frame/SecureBuffer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace pellan {

void Wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

bool SecretsEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    // CRYPTO_memcmp takes time that depends only on the length. Empty spans skip it because their
    // data may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::uint32_t SecureBuffer::CheckedSize(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("SecureBuffer");
    }
    return static_cast<std::uint32_t>(size);
}

SecureBuffer::SecureBuffer(std::size_t size) {
    size_ = CheckedSize(size);
    if (size_ != 0) {
        // The trailing () zero-fills the block. A zero length keeps data_ null.
        data_ = new std::uint8_t[size_]();
    }
}

SecureBuffer::SecureBuffer(const void* data, std::size_t size) : SecureBuffer(size) {
    if (size_ != 0) {
        // Skipping the copy at zero length allows a null data pointer with size 0.
        std::memcpy(data_, data, size_);
    }
}

SecureBuffer SecureBuffer::FromText(std::string_view text) {
    // The extra byte is already zero, so it becomes the terminator. For example, "ab" gives the 3
    // bytes 'a', 'b', 0.
    SecureBuffer buffer(text.size() + 1);
    if (!text.empty()) {
        std::memcpy(buffer.data_, text.data(), text.size());
    }
    return buffer;
}

SecureBuffer::SecureBuffer(const SecureBuffer& other) : SecureBuffer(other.data_, other.size_) {}

SecureBuffer& SecureBuffer::operator=(const SecureBuffer& other) {
    if (this != &other) {
        // The copy is made first, so a bad_alloc leaves *this unchanged.
        SecureBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
        // The block this buffer held is wiped before the other's block is taken over.
        Clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecureBuffer::~SecureBuffer() { Clear(); }

void SecureBuffer::Clear() noexcept {
    if (data_ != nullptr) {
        Wipe(data_, size_);
        delete[] data_;
        data_ = nullptr;
    }
    size_ = 0;
}

void SecureBuffer::Assign(const void* data, std::size_t size) {
    SecureBuffer copy(data, size);
    *this = std::move(copy);
}

void SecureBuffer::SetEmptyText() { *this = FromText({}); }

void SecureBuffer::Resize(std::size_t size) {
    SecureBuffer resized(size);
    // Going from 10 bytes to 4 keeps 4. Going from 4 to 10 keeps 4 and leaves 6 zero bytes.
    const std::size_t kept = std::min<std::size_t>(size, size_);
    if (kept != 0) {
        std::memcpy(resized.data_, data_, kept);
    }
    *this = std::move(resized);
}

std::string_view SecureBuffer::TextView() const noexcept {
    // memchr is not called on a null block.
    const void* nul = size_ != 0 ? std::memchr(data_, 0, size_) : nullptr;
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data_)
                       : size_;
    return {reinterpret_cast<const char*>(data_), length};
}

}  // namespace pellan
