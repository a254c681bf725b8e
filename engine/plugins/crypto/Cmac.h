#pragma once

#include <cstdint>
#include <span>

namespace pellan {

// AES-128-CMAC of a message of any length. False when the key is not 16 bytes or the library
// fails; tag is then not to be used.
bool ComputeCmacAes128(std::span<const std::uint8_t> key, std::span<const std::uint8_t> msg,
                       std::span<std::uint8_t, 16> tag);

}  // namespace pellan
