#include "engine/plugins/token/BaseSecret.h"

namespace pellan {

SecureBuffer BuildBaseSecret(std::uint32_t seed, std::uint16_t multiplier) {
    SecureBuffer secret(kBaseSecretSize);
    std::uint32_t state = seed;
    for (std::uint32_t i = 0; i < kBaseSecretSize; ++i) {
        // At most 65535 * 65535 + 65535, so the state never leaves 32 bits.
        state = (state & 0xFFFFu) * multiplier + (state >> 16);
        secret[i] = static_cast<std::uint8_t>(state & 0xFFu);
    }
    Wipe(&state, sizeof state);
    return secret;
}

}  // namespace pellan
