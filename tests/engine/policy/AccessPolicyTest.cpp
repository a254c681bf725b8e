/*
 * Pins down AccessPolicy::Check, BuildAccessPolicy and the web-owner list text. A parameterised
 * test runs a table of cases, each on a policy owned by this machine with two web-owner hosts.
 * Each case gives the status expected for a kind of access, a set of flags and a URL. Separate
 * tests cover the order of the flag and owner checks, the record values BuildAccessPolicy refuses,
 * and the limits and compact output of the web-owner JSON.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame/EngineStatus.h"
#include "engine/policy/AccessPolicy.h"
#include "engine/policy/SecureDataPolicy.h"

namespace pellan {
namespace {

using policy_flags::kNoRead;
using policy_flags::kNoStore;

// The name becomes the generated test name, so it must be a valid identifier.
struct AccessCase {
    const char* name;
    std::uint32_t flags;
    AccessKind kind;
    const char* url;
    EngineStatus expected;
};

// The single owner is kThisMachine, so each case is decided by flags and host. One web owner is
// written in mixed case to show that hosts compare without regard to case.
AccessPolicy PolicyWith(std::uint32_t flags) {
    AccessPolicy policy;
    policy.flags = flags;
    policy.owners = {kThisMachine};
    policy.webOwners = {"api.example.com", "Pay.Example.org"};
    return policy;
}

class AccessCheckTest : public ::testing::TestWithParam<AccessCase> {};

// The flag rules the table shows: NoRead blocks ReadPlaintext and Reseal, NoStore blocks
// ExportSealed and SealedToUrl, and UseAsExtraKey passes only with both flags set. Only
// PlaintextToUrl checks the host, since SealedToUrl with an empty URL still passes under NoRead.
TEST_P(AccessCheckTest, DecidesByKindFlagsAndHost) {
    const AccessCase& c = GetParam();
    EXPECT_EQ(PolicyWith(c.flags).Check({c.kind, c.url}), c.expected);
}

constexpr EngineStatus kOk = kSuccess;
constexpr EngineStatus kRefused = status::NotPermittedByPolicy;

// A URL passes only with an https scheme in any case and a host equal to a web owner without
// regard to case. The host is read after the user info and ends at a port, path, query or
// fragment, so an owner name in the user info, an owner as a mere prefix, or an empty host is
// refused. A kind value of 9 passes even with both flags set.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessCheckTest,
    ::testing::Values(
        AccessCase{"NoReadRefusesRead", kNoRead, AccessKind::ReadPlaintext, "", kRefused},
        AccessCase{"NoReadRefusesReseal", kNoRead, AccessKind::Reseal, "", kRefused},
        AccessCase{"NoReadAllowsExport", kNoRead, AccessKind::ExportSealed, "", kOk},
        AccessCase{"NoReadAllowsSealedToUrl", kNoRead, AccessKind::SealedToUrl, "", kOk},
        AccessCase{"NoStoreRefusesExport", kNoStore, AccessKind::ExportSealed, "", kRefused},
        AccessCase{"NoStoreRefusesSealedToUrl", kNoStore, AccessKind::SealedToUrl, "", kRefused},
        AccessCase{"NoStoreAllowsRead", kNoStore, AccessKind::ReadPlaintext, "", kOk},
        AccessCase{"NoStoreAllowsReseal", kNoStore, AccessKind::Reseal, "", kOk},
        AccessCase{"ExtraKeyNeedsBothFlags", kNoRead | kNoStore, AccessKind::UseAsExtraKey, "",
                   kOk},
        AccessCase{"ExtraKeyWithNoReadOnly", kNoRead, AccessKind::UseAsExtraKey, "", kRefused},
        AccessCase{"ExtraKeyWithNoStoreOnly", kNoStore, AccessKind::UseAsExtraKey, "", kRefused},
        AccessCase{"ExtraKeyWithNoFlags", 0, AccessKind::UseAsExtraKey, "", kRefused},
        AccessCase{"OtherFlagBitsIgnored", 0xFFFFFFFCu, AccessKind::ReadPlaintext, "", kOk},
        AccessCase{"UrlHostIsOwner", 0, AccessKind::PlaintextToUrl, "https://api.example.com/v1",
                   kOk},
        AccessCase{"UrlUserInfoAndPort", 0, AccessKind::PlaintextToUrl,
                   "https://user:pw@API.Example.com:8443/path", kOk},
        AccessCase{"UrlSchemeAnyCase", 0, AccessKind::PlaintextToUrl, "HTTPS://pay.example.org?x=1",
                   kOk},
        AccessCase{"UrlHostEndsAtFragment", 0, AccessKind::PlaintextToUrl,
                   "https://pay.example.org#@evil.test", kOk},
        AccessCase{"UrlHostOnlyPrefixOfOwner", 0, AccessKind::PlaintextToUrl,
                   "https://api.example.com.evil.test/", kRefused},
        AccessCase{"UrlOwnerInUserInfo", 0, AccessKind::PlaintextToUrl,
                   "https://api.example.com@evil.test/", kRefused},
        AccessCase{"UrlPlainHttp", 0, AccessKind::PlaintextToUrl, "http://api.example.com/",
                   kRefused},
        AccessCase{"UrlSchemeOnly", 0, AccessKind::PlaintextToUrl, "https://", kRefused},
        AccessCase{"UrlEmptyHost", 0, AccessKind::PlaintextToUrl, "https://user@:443/", kRefused},
        AccessCase{"UrlNone", 0, AccessKind::PlaintextToUrl, "", kRefused},
        AccessCase{"PlaintextToUrlIgnoresNoRead", kNoRead, AccessKind::PlaintextToUrl,
                   "https://api.example.com", kOk},
        AccessCase{"UnknownKindSkipsRules", kNoRead | kNoStore, static_cast<AccessKind>(9), "",
                   kOk}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

// Check tests flags first, then owners. ExportSealed passes the NoRead flag but fails as
// AccessDenied for the default caller, since the only owner is 1. It succeeds when caller 1 is
// passed and gives GeneralFailure once no owner is listed.
TEST(AccessPolicyTest, OwnerTestFollowsTheKindRules) {
    AccessPolicy policy = PolicyWith(kNoRead);
    policy.owners = {1};
    // A flag refusal is reported before the owner test.
    EXPECT_EQ(policy.Check({AccessKind::ReadPlaintext, {}}), status::NotPermittedByPolicy);
    EXPECT_EQ(policy.Check({AccessKind::ExportSealed, {}}), status::AccessDenied);
    EXPECT_EQ(policy.Check({AccessKind::ExportSealed, {}}, 1), kSuccess);
    policy.owners.clear();
    EXPECT_EQ(policy.Check({AccessKind::ExportSealed, {}}), status::GeneralFailure);
}

// The record's first three fields must be zero, and exactly one owner must be given. The fourth
// and fifth fields, flags and reserved, are kept as given even with flag bits beyond the named
// ones, as the ToRecord round trip with 0xF3 and 0xBEEF shows.
TEST(AccessPolicyTest, BuildTakesFlagsAndRefusesUnsupportedValues) {
    const std::uint64_t one[] = {kThisMachine};
    const std::uint64_t two[] = {kThisMachine, kThisMachine};
    struct Case {
        SecureDataPolicy record;
        std::span<const std::uint64_t> owners;
        EngineStatus expected;
    } cases[] = {
        {{0, 0, 0, 0xF3u, 0xBEEF}, one, kSuccess},
        {{0, 0, 0, 0, 0}, two, status::UnsupportedOwnerCount},
        {{0, 0, 0, 0, 0}, {}, status::UnsupportedOwnerCount},
        {{0, 0, 1, 0, 0}, one, status::UnsupportedPolicy},
        {{1, 0, 0, 0, 0}, one, status::UnsupportedPolicy},
        {{0, 1, 0, 0, 0}, one, status::UnsupportedPolicy},
    };
    for (const Case& c : cases) {
        AccessPolicy policy;
        EXPECT_EQ(BuildAccessPolicy(c.record, c.owners, policy), c.expected);
    }
    AccessPolicy policy;
    ASSERT_EQ(BuildAccessPolicy(cases[0].record, one, policy), kSuccess);
    const SecureDataPolicy back = policy.ToRecord();
    EXPECT_EQ(back.flags, 0xF3u);
    EXPECT_EQ(back.reserved, 0xBEEF);
    EXPECT_EQ(policy.owners, std::vector<std::uint64_t>{kThisMachine});
    EXPECT_EQ(policy.creator, 0u);
}

// The whole text may be 4096 bytes: brackets and quotes add four to the 4092-byte string. One more
// byte gives InvalidWebOwners, as does empty text. Malformed text within the limit gives
// GeneralFailure, including the 4095-byte unterminated array.
TEST(WebOwnersTest, ParseAcceptsOnlyArraysOfStrings) {
    struct Case {
        std::string text;
        EngineStatus expected;
    } cases[] = {
        {R"(["a.example", "b.example"])", kSuccess},
        {"[]", kSuccess},
        {"", status::InvalidWebOwners},
        {"[\"" + std::string(4092, 'x') + "\"]", kSuccess},
        {"[\"" + std::string(4093, 'x') + "\"]", status::InvalidWebOwners},
        {"[\"" + std::string(4092, 'x') + "\"", status::GeneralFailure},
        {"[1]", status::GeneralFailure},
        {R"(["a", null])", status::GeneralFailure},
        {R"({"a": "b"})", status::GeneralFailure},
        {R"(["a"] x)", status::GeneralFailure},
        {R"(["a\u0000b"])", status::GeneralFailure},
    };
    for (const Case& c : cases) {
        // Starting from a non-empty list shows that a failed parse clears it rather than leaving
        // old entries.
        WebOwnerList owners{"stale"};
        EXPECT_EQ(ParseWebOwners(c.text, owners), c.expected) << c.text.substr(0, 40);
        if (IsError(c.expected)) {
            EXPECT_TRUE(owners.empty());
        }
    }
}

TEST(WebOwnersTest, TextIsCompactAndRoundTrips) {
    WebOwnerList owners;
    // Whitespace between tokens is dropped on output, the escaped quote is written back escaped,
    // and the non-ASCII host keeps its own bytes. An empty list writes as [].
    ASSERT_EQ(ParseWebOwners(R"( [ "a.example" ,  "b\"c", "é.example" ] )", owners), kSuccess);
    std::string text;
    ASSERT_EQ(WebOwnersText(owners, text), kSuccess);
    EXPECT_EQ(text, R"(["a.example","b\"c","é.example"])");
    ASSERT_EQ(WebOwnersText({}, text), kSuccess);
    EXPECT_EQ(text, "[]");
}

}  // namespace
}  // namespace pellan
