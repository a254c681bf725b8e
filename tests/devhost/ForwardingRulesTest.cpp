/*
 * Tests the pure rules the dev host forwards by: method names to protocol codes, paths to service
 * addresses, header blocks in both directions, framing headers, and the HTTP status a service
 * reply turns into.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/devhost/HttpForwarding.h"

namespace pellan::devhost {
namespace {

namespace hl = Quolm::VESKA::Common;

// Names match exactly and only in upper case; a lowercase or unknown method has no code.
TEST(ForwardingRules, MethodsMapToTheProtocolCodes) {
    const struct {
        const char* method;
        std::optional<std::uint8_t> code;
    } cases[] = {
        {"GET", 1},
        {"HEAD", 2},
        {"POST", 3},
        {"PUT", 4},
        {"DELETE", 5},
        {"TRACE", 6},
        {"OPTIONS", 7},
        {"CONNECT", 8},
        {"PATCH", 9},
        {"", std::nullopt},
        {"post", std::nullopt},
        {"PROPFIND", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MethodCodeFor(c.method), c.code) << c.method;
    }
}

// The authorization address matches only without a trailing slash. A command needs the
// "/quolm/security/" prefix including its slash, and matching is case-sensitive. TargetPath keeps
// everything before the '?'.
TEST(ForwardingRules, PathsRouteToTheServiceAddresses) {
    const struct {
        const char* path;
        std::optional<hl::RequestKind> kind;
        std::string_view address;
    } cases[] = {
        {"/auth/quolm/security", hl::RequestKind::Authorization, kAuthorizationAddress},
        {"/quolm/security/securedata/getdata", hl::RequestKind::Command, kCommandAddress},
        {"/quolm/security/", hl::RequestKind::Command, kCommandAddress},
        {"/auth/quolm/security/", std::nullopt, {}},
        {"/quolm/security", std::nullopt, {}},
        {"/QUOLM/security/securedata/getdata", std::nullopt, {}},
        {"/", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto route = RouteFor(c.path);
        ASSERT_EQ(route.has_value(), c.kind.has_value()) << c.path;
        if (route) {
            EXPECT_EQ(route->kind, *c.kind) << c.path;
            EXPECT_EQ(route->address, c.address) << c.path;
        }
    }
    EXPECT_EQ(TargetPath("/quolm/security/a/b?x=1&y"), "/quolm/security/a/b");
}

// Order is kept, "origin" becomes "Origin" and X-JWSToken is lowercased, while other names pass as
// given. The REMOTE_ and LOCAL_ entries are dropped.
TEST(ForwardingRules, HeaderBlockSpellsTheServiceHeadersItsWayAndLeavesOutServerEntries) {
    const std::vector<HeaderLine> headers = {
        {"origin", "http://page.test:8000"},
        {"X-JWSToken", "a.b.c"},
        {"Accept", "*/*"},
        {"REMOTE_ADDR", "127.0.0.1"},
        {"REMOTE_PORT", "4000"},
        {"LOCAL_ADDR", "127.0.0.1"},
        {"LOCAL_PORT", "8731"},
        {"Content-Type", "text/plain"},
    };
    EXPECT_EQ(BuildHeaderBlock(headers),
              "Origin: http://page.test:8000\r\n"
              "x-jwstoken: a.b.c\r\n"
              "Accept: */*\r\n"
              "Content-Type: text/plain\r\n");
    EXPECT_EQ(BuildHeaderBlock({}), "");
}

TEST(ForwardingRules, ReplyHeaderBlockSplitsIntoLines) {
    const std::vector<HeaderLine> expected = {
        {"Content-Type", "application/json"},
        {"Access-Control-Allow-Origin", "*"},
        {"X-Empty", ""},
    };
    // Lines without a colon or with an empty name are skipped, spaces after the colon are trimmed,
    // and an empty value is kept.
    EXPECT_EQ(ParseHeaderBlock("Content-Type: application/json\r\n"
                               "Access-Control-Allow-Origin:   *\r\n"
                               "no colon here\r\n"
                               ": no name\r\n"
                               "X-Empty:\r\n"),
              expected);
    // A last line without its CR LF still counts.
    EXPECT_EQ(ParseHeaderBlock("A: 1"), (std::vector<HeaderLine>{{"A", "1"}}));
}

// Framing names are matched regardless of case but whole, so "Content-Lengths" is not one. A reply
// status of 0 becomes Bad Gateway, and any other passes through unchanged.
TEST(ForwardingRules, FramingHeadersAndStatuses) {
    for (const char* name :
         {"Content-Length", "content-length", "Transfer-Encoding", "Connection", "Keep-Alive"}) {
        EXPECT_TRUE(IsFramingHeader(name)) << name;
    }
    for (const char* name : {"Content-Type", "Pragma", "Content-Lengths"}) {
        EXPECT_FALSE(IsFramingHeader(name)) << name;
    }
    EXPECT_EQ(HttpStatusForReply(0), kStatusBadGateway);
    EXPECT_EQ(HttpStatusForReply(200), 200);
    EXPECT_EQ(HttpStatusForReply(403), 403);
}

}  // namespace
}  // namespace pellan::devhost
