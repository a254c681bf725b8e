/*
 * Builds a UrlAllowList from numbered engine settings and checks which URLs it passes or refuses.
 * Build writes each setting into a fresh EngineSettings and hands it to UrlAllowList::Build, so
 * every case goes through the same parsing path as real settings. The table-driven test calls
 * Check on each URL and expects either success or NotPermittedByPolicy. The second test reads the
 * parsed entries directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/EngineSettings.h"
#include "engine/startup/UrlAllowList.h"

namespace pellan {
namespace {

using Settings = std::vector<std::pair<std::uint32_t, std::string>>;

// Entry n is read from setting kFirst + n. The later-entries case adds kFirst + 1, while a value
// at kFirst + 2 with nothing at kFirst + 1 is never reached.
constexpr std::uint32_t kFirst = setting::UrlAllowListFirst;
// Added to an entry's setting number to give that entry's subdomain switch. "TRUE" and "true" both
// turn it on, and "false" leaves it off.
constexpr std::uint32_t kSwitch = setting::UrlAllowListSubdomainOffset;
// The UTF-16 text "*" with its terminator, as the service stores it.
const std::string kStar("*\0\0\0", 4);

// Each Set and the Build are expected, not asserted, so a failure is reported and the possibly
// null list is still returned. Callers assert it is non-null before using it.
std::unique_ptr<UrlAllowList> Build(const Settings& values) {
    EngineSettings settings;
    for (const auto& [number, text] : values) {
        EXPECT_EQ(settings.Set(number, text.data(), text.size()), kSuccess);
    }
    std::unique_ptr<UrlAllowList> list;
    EXPECT_EQ(UrlAllowList::Build(settings, list), kSuccess);
    return list;
}

TEST(UrlAllowList, EntriesDecideWhichUrlsPass) {
    constexpr EngineStatus kOk = kSuccess;
    constexpr EngineStatus kRefused = status::NotPermittedByPolicy;
    struct Case {
        const char* name;
        Settings settings;
        std::vector<std::pair<std::string, EngineStatus>> urls;
    };
    const std::vector<Case> cases = {
        {"the service's star allows every URL",
         {{kFirst, kStar}},
         {{"https://any.example/path", kOk}, {"http://plain.example", kOk}, {"", kOk}}},
        {"a narrow star allows every URL too",
         {{kFirst, std::string("*\0", 2)}},
         {{"https://any.example", kOk}}},
        {"no entries refuse everything", {}, {{"https://any.example", kRefused}}},
        {"host and default port",
         {{kFirst, "https://Example.COM/some/path"}},
         {{"https://example.com", kOk},
          {"HTTPS://EXAMPLE.com/x?y#z", kOk},
          {"https://user:pw@example.com/", kOk},
          {"https://example.com:443/", kOk},
          {"https://example.com:8443/", kRefused},
          {"https://sub.example.com/", kRefused},
          {"https://notexample.com/", kRefused},
          {"https://example.com.evil/", kRefused},
          {"http://example.com/", kRefused},
          {"https://", kRefused},
          {"https:///path", kRefused}}},
        {"port as written",
         {{kFirst, "https://example.com:8443"}},
         {{"https://example.com:8443/a", kOk},
          {"https://example.com/", kRefused},
          {"https://example.com:08443/", kRefused}}},
        {"subdomains when switched on",
         {{kFirst, "https://example.com"}, {kFirst + kSwitch, "TRUE"}},
         {{"https://example.com/", kOk},
          {"https://a.b.example.com/", kOk},
          {"https://badexample.com/", kRefused},
          {"https://a.example.com:444/", kRefused}}},
        {"no subdomains when switched off",
         {{kFirst, "https://example.com"}, {kFirst + kSwitch, "false"}},
         {{"https://a.example.com/", kRefused}}},
        {"later entries and skipped values",
         {{kFirst, "ftp://files.example"}, {kFirst + 1, "https://b.example"}},
         {{"https://b.example/", kOk}, {"https://files.example/", kRefused}}},
        {"the list ends at the first gap",
         {{kFirst, "https://a.example"}, {kFirst + 2, "https://c.example"}},
         {{"https://a.example/", kOk}, {"https://c.example/", kRefused}}},
        {"a star after entries allows everything",
         {{kFirst, "https://a.example"}, {kFirst + 1, kStar}},
         {{"https://z.example/", kOk}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<UrlAllowList> list = Build(c.settings);
        ASSERT_NE(list, nullptr);
        for (const auto& [url, expected] : c.urls) {
            SCOPED_TRACE(url);
            EXPECT_EQ(list->Check(url), expected);
        }
    }
}

TEST(UrlAllowList, EntriesKeepHostPortAndSwitch) {
    const std::unique_ptr<UrlAllowList> list =
        Build({{kFirst, "https://u@Host.Example:8080/x"}, {kFirst + kSwitch, "true"}});
    ASSERT_EQ(list->entries().size(), 1u);
    EXPECT_FALSE(list->allowsAll());
    EXPECT_EQ(list->entries()[0].host, "host.example");
    EXPECT_EQ(list->entries()[0].port, "8080");
    EXPECT_TRUE(list->entries()[0].includeSubdomains);
}

}  // namespace
}  // namespace pellan
