#pragma once

#include <array>
#include <cstdint>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

class KeyService;
class TokenStore;

// What LoadOrCreateToken fills: the token file's name and numbers, the token bytes and the two
// providers that produced them.
struct TokenRecord {
    static constexpr std::size_t kFileNameCapacity = 256;

    std::array<char, kFileNameCapacity> fileName{};
    std::uint64_t identifier = 0;
    std::uint64_t second = 0;
    SecureBuffer token;
    KeyService* keyService = nullptr;
    TokenStore* tokenStore = nullptr;
};

// Loads the device token named after identifier from the token folder, or makes and saves a new
// one when no attempt of three gives a token that opens with binding. A file that is replaced is
// first renamed aside ("<name>.replaced-<unix time>"), because everything sealed under it would
// otherwise be lost for good. Uses the key service and token store of Engine().providers.
EngineStatus LoadOrCreateToken(TokenRecord& record, std::uint64_t identifier,
                               std::uint32_t bindingLen, const std::uint8_t* binding);

}  // namespace pellan
