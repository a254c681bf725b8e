#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pellan {

// An item file: a 24-byte header, the storage id in UTF-8 with its terminating zero, then the
// stored bytes. Integers are little-endian.
inline constexpr std::string_view kStorageMagic = "STORAGE_";
inline constexpr std::uint32_t kStorageVersion = 1;
inline constexpr std::uint32_t kStorageHeaderSize = 24;
// Ids are limited both in UTF-16 characters (as pages send them) and in UTF-8 bytes (as files
// keep them).
inline constexpr std::size_t kMaxStorageIdCharacters = 1062;
inline constexpr std::size_t kMaxStorageIdBytes = 1062;
// The folder under the data directory that holds the item files.
inline constexpr const char* kStorageFolder = "storage";

struct StorageHeader {
    std::array<std::uint8_t, 8> magic{};
    std::uint32_t version = 0;
    std::uint32_t zero = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t dataOffset = 0;
};

using StorageHeaderImage = std::array<std::uint8_t, kStorageHeaderSize>;

// The header of an item whose id has idLength UTF-8 bytes (terminator not counted).
StorageHeader MakeStorageHeader(std::uint32_t idLength);
StorageHeaderImage EncodeStorageHeader(const StorageHeader& header);
StorageHeader DecodeStorageHeader(std::span<const std::uint8_t, kStorageHeaderSize> image);
// Magic, version and sizes are those of a file this system writes, with room for an id of at
// most kMaxStorageIdBytes + 1 bytes between header and data.
bool IsSoundStorageHeader(const StorageHeader& header);

// An item's file name: the id's SHA-256 digest in upper-case hexadecimal, each byte with its low
// nibble first (0x3A gives "A3").
std::string StorageFileName(std::span<const std::uint8_t> digest);

}  // namespace pellan
