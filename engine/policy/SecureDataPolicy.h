#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pellan {

// The record by which callers hand policy values in and get them back. Its bytes cross the
// engine interface as they are, so the layout is fixed: little-endian, packed, 22 bytes.
#pragma pack(push, 1)
struct SecureDataPolicy {
    std::int32_t appAccessControl;
    std::int32_t deviceLocality;
    std::uint64_t sensitivityLevel;
    // Bits other than noStore and noRead are kept and handed back untouched.
    std::uint32_t flags;
    // Kept and handed back untouched; a sealed blob carries it as its policy word.
    std::uint16_t reserved;
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little,
              "the policy record is read and written in place as little-endian bytes");
static_assert(sizeof(SecureDataPolicy) == 22);
static_assert(offsetof(SecureDataPolicy, appAccessControl) == 0);
static_assert(offsetof(SecureDataPolicy, deviceLocality) == 4);
static_assert(offsetof(SecureDataPolicy, sensitivityLevel) == 8);
static_assert(offsetof(SecureDataPolicy, flags) == 16);
static_assert(offsetof(SecureDataPolicy, reserved) == 20);

namespace policy_flags {
inline constexpr std::uint32_t kNoStore = 1u << 0;
inline constexpr std::uint32_t kNoRead = 1u << 1;
}  // namespace policy_flags

}  // namespace pellan
