#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/EngineStatus.h"

namespace pellan {

// Host names to which a protected value's plaintext may be sent.
using WebOwnerList = std::vector<std::string>;

// Longest web owners text a caller may hand in, without its terminator.
inline constexpr std::size_t kMaxWebOwnersText = 4096;

// Fills owners from a JSON array of strings. InvalidWebOwners for a text of 0 or more than
// 4096 bytes; GeneralFailure for text that is not JSON, not an array, or holds anything but
// strings; OutOfMemory. On failure owners is left empty.
EngineStatus ParseWebOwners(std::string_view text, WebOwnerList& owners);

// The list as a compact JSON array ("[\"a\",\"b\"]", no spaces), without a terminator; the
// form that sealed blobs carry and authenticate. GeneralFailure when it cannot be written.
EngineStatus WebOwnersText(const WebOwnerList& owners, std::string& text);

}  // namespace pellan
