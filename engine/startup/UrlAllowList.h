#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineStatus.h"

namespace pellan {

// The URLs that transport sessions may send requests to: every "https://" URL, or only those
// whose host and port match an entry. Made once at start-up from the engine settings
// (setting::UrlAllowListFirst onwards).
class UrlAllowList {
  public:
    struct Entry {
        std::string host;  // lower case
        std::string port;  // the port text as written, "443" when the URL named none
        bool includeSubdomains = false;
    };

    // Reads the numbered entries from the first one up to the first number that is not set. An
    // entry of "*" allows every URL and ends the list; one beginning with "https://" (any case)
    // adds its host and port, with subdomains when its switch begins with "true" (any case);
    // any other value is skipped. Values are narrow texts up to their first NUL. OutOfMemory
    // when memory runs out.
    static EngineStatus Build(const EngineSettings& settings, std::unique_ptr<UrlAllowList>& out);

    // Success when the URL may be sent to; NotPermittedByPolicy when no entry matches or the URL
    // has no host; OutOfMemory.
    EngineStatus Check(std::string_view url) const;

    bool allowsAll() const noexcept { return allowAll_; }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

  private:
    bool allowAll_ = false;
    std::vector<Entry> entries_;
};

}  // namespace pellan
