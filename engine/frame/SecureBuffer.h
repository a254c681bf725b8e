#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pellan {

// An owned byte array with a 32-bit length whose bytes are overwritten with zeros before its
// memory is released. Bodies, keys, plaintexts and every byte value handed to or from the engine
// travel in it. Copying allocates and copies; moving steals the block and leaves the source
// empty. Allocation failure throws std::bad_alloc; a length that does not fit 32 bits throws
// std::length_error.
class SecureBuffer {
public:
    SecureBuffer() noexcept = default;
    // size bytes, all zero.
    explicit SecureBuffer(std::size_t size);
    SecureBuffer(const void* data, std::size_t size);
    explicit SecureBuffer(std::span<const std::uint8_t> bytes)
        : SecureBuffer(bytes.data(), bytes.size()) {}

    // The text's bytes followed by one NUL; the length counts the NUL. Empty text gives a
    // buffer of exactly one NUL with length 1.
    static SecureBuffer FromText(std::string_view text);

    SecureBuffer(const SecureBuffer& other);
    SecureBuffer& operator=(const SecureBuffer& other);
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    ~SecureBuffer();

    // Wipes and releases the bytes; the buffer is empty afterwards.
    void Clear() noexcept;
    // Replaces the content with a copy of the given bytes.
    void Assign(const void* data, std::size_t size);
    // Replaces the content with one NUL (length 1).
    void SetEmptyText();
    // Changes the length, keeping the common prefix; new bytes are zero. The old block is wiped.
    void Resize(std::size_t size);

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::uint32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    std::uint8_t* begin() noexcept { return data_; }
    std::uint8_t* end() noexcept { return data_ + size_; }
    const std::uint8_t* begin() const noexcept { return data_; }
    const std::uint8_t* end() const noexcept { return data_ + size_; }
    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    // The bytes as characters, all of them (a terminating NUL included when present).
    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(data_), size_};
    }
    // The text up to the first NUL, or all bytes when there is none.
    std::string_view TextView() const noexcept;

private:
    static std::uint32_t CheckedSize(std::size_t size);

    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
};

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void Wipe(void* data, std::size_t size) noexcept;

// Constant-time equality of two byte ranges (their lengths are compared first; lengths are not
// secret).
bool SecretsEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace pellan
