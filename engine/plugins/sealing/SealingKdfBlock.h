#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pellan {

// Input of the sealing key derivation: one round of the SP 800-108 counter-mode KDF with
// AES-CMAC, the data key as context and 128 output bits.
#pragma pack(push, 1)
struct SealingKdfBlock {
    std::uint8_t counter;
    std::array<char, 24> label;
    std::uint8_t separator;
    std::array<std::uint8_t, 16> context;
    std::array<std::uint8_t, 2> outputBits;
};
#pragma pack(pop)

static_assert(sizeof(SealingKdfBlock) == 44);
static_assert(offsetof(SealingKdfBlock, label) == 1);
static_assert(offsetof(SealingKdfBlock, separator) == 25);
static_assert(offsetof(SealingKdfBlock, context) == 26);
static_assert(offsetof(SealingKdfBlock, outputBits) == 42);

inline constexpr char kSealingKdfLabel[] = "Rmgorz abcibhc";

// The block for a data key, zero-padded label, counter 1 and 128 bits little-endian.
SealingKdfBlock MakeSealingKdfBlock(std::span<const std::uint8_t, 16> dataKey) noexcept;

}  // namespace pellan
