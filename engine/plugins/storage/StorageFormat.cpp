/*
 * Encodes, decodes and checks the fixed 24-byte header of item files, and names the files. The
 * header is the 8-byte magic followed by four 32-bit little-endian words at offsets 8, 12, 16 and
 * 20; dataOffset points past the id and its terminating zero.
 */
#include "engine/plugins/storage/StorageFormat.h"

#include <algorithm>

namespace pellan {
namespace {

void PutU32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Byte i takes bits 8i to 8i+7, least significant byte first.
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetU32(const std::uint8_t* in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Reads from byte 3 down, so byte 0 ends up least significant, inverting PutU32.
        value = (value << 8) | in[i];
    }
    return value;
}

}  // namespace

StorageHeader MakeStorageHeader(std::uint32_t idLength) {
    StorageHeader header;
    std::copy(kStorageMagic.begin(), kStorageMagic.end(), header.magic.begin());
    header.version = kStorageVersion;
    header.headerSize = kStorageHeaderSize;
    // The id and its zero sit between header and data; a 5-byte id gives 24 + 5 + 1 = 30.
    header.dataOffset = kStorageHeaderSize + idLength + 1;
    return header;
}

StorageHeaderImage EncodeStorageHeader(const StorageHeader& header) {
    StorageHeaderImage image{};
    std::copy(header.magic.begin(), header.magic.end(), image.begin());
    PutU32(&image[8], header.version);
    PutU32(&image[12], header.zero);
    PutU32(&image[16], header.headerSize);
    PutU32(&image[20], header.dataOffset);
    return image;
}

StorageHeader DecodeStorageHeader(std::span<const std::uint8_t, kStorageHeaderSize> image) {
    StorageHeader header;
    std::copy_n(image.begin(), header.magic.size(), header.magic.begin());
    header.version = GetU32(&image[8]);
    header.zero = GetU32(&image[12]);
    header.headerSize = GetU32(&image[16]);
    header.dataOffset = GetU32(&image[20]);
    return header;
}

bool IsSoundStorageHeader(const StorageHeader& header) {
    // dataOffset must exceed 24, leaving at least the terminator between header and data, and may
    // leave at most 1063 bytes for the id with its zero.
    return header.headerSize == kStorageHeaderSize && header.headerSize < header.dataOffset &&
           header.dataOffset - kStorageHeaderSize <= kMaxStorageIdBytes + 1 &&
           std::equal(kStorageMagic.begin(), kStorageMagic.end(), header.magic.begin()) &&
           header.version == kStorageVersion;
}

std::string StorageFileName(std::span<const std::uint8_t> digest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        // Low nibble first: 0x3A gives 'A' then '3'.
        name.push_back(kDigits[byte & 0x0F]);
        name.push_back(kDigits[byte >> 4]);
    }
    return name;
}

}  // namespace pellan
