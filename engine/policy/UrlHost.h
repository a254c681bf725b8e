#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellan {

// The lower-cased host of an "https://" URL (scheme compared without regard to case): the
// authority up to the first "/", "?" or "#", without user information (through the first "@")
// and without a port (from the first ":"). Nothing for another scheme or an empty host.
std::optional<std::string> HttpsUrlHost(std::string_view url);

// The host of HttpsUrlHost together with the port text: everything after the first ":" of the
// authority once user information is removed, or nothing when the authority has no ":".
struct HttpsUrlAuthority {
    std::string host;
    std::optional<std::string> port;
};
std::optional<HttpsUrlAuthority> SplitHttpsUrl(std::string_view url);

}  // namespace pellan
