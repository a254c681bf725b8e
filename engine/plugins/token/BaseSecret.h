#pragma once

#include <array>
#include <cstdint>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

inline constexpr std::uint32_t kBaseSecretSize = 16;

// Multipliers m for which the multiply-with-carry step has full period (m * 65536 - 1 and
// (m * 65536 - 2) / 2 are both prime). A new installation takes one of them.
inline constexpr std::array<std::uint16_t, 8> kFullPeriodMultipliers = {33105, 36969, 41289, 44994,
                                                                        50580, 53529, 56604, 60735};

// The 16-byte base secret: byte i is the low byte of the state after step i + 1 of
// state <- (state mod 65536) * multiplier + state / 65536, starting from seed.
SecureBuffer BuildBaseSecret(std::uint32_t seed, std::uint16_t multiplier);

}  // namespace pellan
