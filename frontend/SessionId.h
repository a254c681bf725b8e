#pragma once

#include <string>

namespace pellan {

// A new random session identifier: a version 4 UUID in registry form,
// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" in upper case (38 characters). Empty when the random
// generator fails.
std::string NewSessionId() noexcept;

}  // namespace pellan
