/*
 * Splits an https URL into a lower-cased host and optional port text by slicing a string_view. It
 * does not decode the URL and only validates that the scheme matches and the host is not empty.
 */
#include "engine/policy/UrlHost.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace pellan {
namespace {

constexpr std::string_view kScheme = "https://";

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

}  // namespace

std::optional<HttpsUrlAuthority> SplitHttpsUrl(std::string_view url) {
    if (url.size() <= kScheme.size() || !StartsWithNoCase(url, kScheme)) {
        return std::nullopt;
    }
    std::string_view authority = url.substr(kScheme.size());
    // When no "/", "?" or "#" is found, npos keeps the rest of the URL.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Everything through the first "@" is dropped. For example, "user:pw@host" becomes "host".
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    HttpsUrlAuthority parts;
    // For example, "Host.Example:8443" gives port "8443" and host "Host.Example", which is
    // lower-cased below. A trailing ":" gives an empty port.
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        parts.port = std::string(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) {
        return std::nullopt;
    }
    parts.host.assign(authority);
    std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(), Lower);
    return parts;
}

std::optional<std::string> HttpsUrlHost(std::string_view url) {
    std::optional<HttpsUrlAuthority> parts = SplitHttpsUrl(url);
    if (!parts) {
        return std::nullopt;
    }
    return std::move(parts->host);
}

}  // namespace pellan
