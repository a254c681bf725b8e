#pragma once

#include <cstdint>

namespace pellan {

// How the connection authenticates the server of one request.
enum class PinningMode : std::uint32_t {
    // Ordinary certificate-chain verification against the trust store.
    None = 0,
    // The server's public key must be the session's server key; the chain is not verified.
    PinOnly = 1,
    // Both: the key must match and the chain must verify.
    PinAndVerify = 2,
};

}  // namespace pellan
