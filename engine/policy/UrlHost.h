#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellan {

// The lower-cased host of an "https://" URL (scheme compared without regard to case): the
// authority up to the first "/", "?" or "#", without user information (through the first "@")
// and without a port (from the first ":"). Nothing for another scheme or an empty host.
std::optional<std::string> HttpsUrlHost(std::string_view url);

}  // namespace pellan
