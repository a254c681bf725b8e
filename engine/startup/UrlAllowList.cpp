/*
 * Turns the numbered allow-list settings into either an allow-all flag or a list of host and port
 * entries, and checks URLs against it. Build reads settings from UrlAllowListFirst up to the first
 * unset number. Check splits each URL with SplitHttpsUrl and compares its host and port, with
 * "443" when none is written, to the entries.
 */
#include "engine/startup/UrlAllowList.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>

#include "engine/policy/UrlHost.h"

namespace pellan {
namespace {

constexpr std::string_view kAllowAll = "*";
constexpr std::string_view kScheme = "https://";
constexpr std::string_view kSwitchOn = "true";
constexpr std::string_view kDefaultPort = "443";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// "*" followed by a zero byte: the UTF-16 text "*" that the service stores, or the same as a
// narrow terminated text.
bool IsAllowAll(const SecureBuffer& value) {
    // The size check makes value[1] readable; "*" then a zero byte matches both the stored UTF-16
    // form and a narrow "*" with its terminator.
    return value.size() >= 2 && value[0] == kAllowAll[0] && value[1] == 0;
}

bool SwitchIsOn(const SecureBuffer* value) {
    return value != nullptr && StartsWithNoCase(value->TextView(), kSwitchOn);
}

bool HostMatches(const UrlAllowList::Entry& entry, std::string_view host) {
    if (host == entry.host) {
        return true;
    }
    // Example: an entry for example.com with subdomains matches a.example.com, where the character
    // before the suffix is '.', but not myexample.com, where it is 'y'.
    return entry.includeSubdomains && host.size() > entry.host.size() &&
           host.ends_with(entry.host) && host[host.size() - entry.host.size() - 1] == '.';
}

}  // namespace

EngineStatus UrlAllowList::Build(const EngineSettings& settings,
                                 std::unique_ptr<UrlAllowList>& out) {
    try {
        auto list = std::make_unique<UrlAllowList>();
        for (std::uint32_t n = setting::UrlAllowListFirst; n < setting::UrlAllowListEnd; ++n) {
            const SecureBuffer* value = settings.Find(n);
            if (value == nullptr) {
                break;
            }
            // Allow-all wins over everything: entries read before it are dropped and later numbers
            // are not read.
            if (IsAllowAll(*value)) {
                list->allowAll_ = true;
                list->entries_.clear();
                break;
            }
            const std::string_view text = value->TextView();
            // A value without the scheme is skipped, but the list goes on with the next number.
            if (!StartsWithNoCase(text, kScheme)) {
                continue;
            }
            // An entry without a host could never match; it is left out.
            std::optional<HttpsUrlAuthority> parts = SplitHttpsUrl(text);
            if (!parts) {
                continue;
            }
            // The subdomain switch for entry n is stored at n plus UrlAllowListSubdomainOffset; an
            // unset switch means the host must match exactly.
            list->entries_.push_back(
                Entry{std::move(parts->host), parts->port.value_or(std::string(kDefaultPort)),
                      SwitchIsOn(settings.Find(n + setting::UrlAllowListSubdomainOffset))});
        }
        // out is replaced only here, so on OutOfMemory it keeps whatever it held before.
        out = std::move(list);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

EngineStatus UrlAllowList::Check(std::string_view url) const {
    if (allowAll_) {
        return kSuccess;
    }
    std::optional<HttpsUrlAuthority> parts;
    try {
        parts = SplitHttpsUrl(url);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    if (!parts) {
        return status::NotPermittedByPolicy;
    }
    const std::string_view port = parts->port ? std::string_view(*parts->port) : kDefaultPort;
    const bool allowed = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return HostMatches(entry, parts->host) && entry.port == port;
    });
    return allowed ? kSuccess : status::NotPermittedByPolicy;
}

}  // namespace pellan
