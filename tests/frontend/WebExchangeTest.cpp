/*
 * Tests FindHeader on raw header text and the construction of exchanges. FindHeader is checked for
 * where a value starts and ends and for the inputs it rejects, each rejection leaving the output
 * untouched. The exchange tests check that the constructors take over the caller's strings and
 * body, and that the response fields start empty. A plain WebExchange gets the Authorization kind
 * and a CommandExchange gets the Command kind.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "frontend/FindHeader.h"
#include "frontend/WebExchange.h"

namespace pellan {
namespace {

WebRequest RequestWithHeaders(std::string headers) {
    WebRequest request;
    request.headers = std::move(headers);
    return request;
}

TEST(FindHeader, ReadsTheValueAfterTheFirstOccurrenceOfTheKey) {
    struct Case {
        const char* what;
        const char* headers;
        const char* name;
        const char* value;
    };
    // The value starts after the colon and any spaces, and ends at a semicolon, space, CR, LF or
    // the end of the text. The key is found as plain text anywhere in the block, so its first
    // occurrence inside "X-Origin" or inside another header's value is what gets read.
    const Case cases[] = {
        {"plain", "Origin: https://a.example\r\nHost: h", "Origin", "https://a.example"},
        {"last line", "Host: h\r\nOrigin: https://a.example", "Origin", "https://a.example"},
        {"no space", "Origin:https://a.example\r\n", "Origin", "https://a.example"},
        {"many spaces", "Origin:    x\r\n", "Origin", "x"},
        {"ends at semicolon", "Content-Type: text/plain; charset=utf-8", "Content-Type",
         "text/plain"},
        {"ends at space", "x-jwstoken: abc def\r\n", "x-jwstoken", "abc"},
        {"ends at lone LF", "x-jwstoken: abc\nOrigin: o", "x-jwstoken", "abc"},
        {"inside a longer name", "X-Origin: evil\r\nOrigin: good\r\n", "Origin", "evil"},
        {"inside a value", "Referer: Origin:inner\r\nOrigin: good\r\n", "Origin", "inner"},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(FindHeader(RequestWithHeaders(c.headers), c.name, value), kSuccess) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST(FindHeader, ReportsAbsentHeadersAsGeneralFailure) {
    struct Case {
        const char* what;
        const char* headers;
        const char* name;
    };
    // Matching is case-sensitive. A value that would be empty, because a line end, the end of the
    // text or a semicolon comes right after the colon and spaces, counts as absent.
    const Case cases[] = {
        {"empty block", "", "Origin"},
        {"empty name", "Origin: x", ""},
        {"other headers only", "Host: h\r\nAccept: */*\r\n", "Origin"},
        {"case differs", "origin: x\r\n", "Origin"},
        {"name without colon", "Origin x\r\n", "Origin"},
        {"colon then CR LF", "Origin:\r\nHost: h\r\n", "Origin"},
        {"only spaces to the end", "Origin:   ", "Origin"},
        {"nothing after colon", "Origin:", "Origin"},
        {"semicolon first", "Origin: ;x\r\n", "Origin"},
    };
    for (const Case& c : cases) {
        std::string value = "unchanged";
        EXPECT_EQ(FindHeader(RequestWithHeaders(c.headers), c.name, value), status::GeneralFailure)
            << c.what;
        EXPECT_EQ(value, "unchanged") << c.what;
    }
}

TEST(WebExchange, TakesOverTheCallersTextsAndBody) {
    // One short text that a move would copy, and long ones that move with their blocks.
    std::string method = "POST";
    std::string path = "/quolm/security/securedata/createfromdata";
    std::string headers = "Origin: https://a.example\r\nx-jwstoken: aaaa.bbbb.cccc\r\n";
    SecureBuffer body = SecureBuffer::FromText(R"({"data": "secret"})");

    CommandExchange exchange(std::move(method), std::move(path), std::move(headers),
                             std::move(body));

    EXPECT_TRUE(method.empty());
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(headers.empty());
    EXPECT_TRUE(body.empty());

    // CommandExchange sets the Command kind itself, and the request fields hold exactly the texts
    // that were moved in.
    EXPECT_EQ(exchange.kind, ExchangeKind::Command);
    EXPECT_EQ(exchange.request.method, "POST");
    EXPECT_EQ(exchange.request.path, "/quolm/security/securedata/createfromdata");
    EXPECT_EQ(exchange.request.headers,
              "Origin: https://a.example\r\nx-jwstoken: aaaa.bbbb.cccc\r\n");
    EXPECT_EQ(exchange.request.body.TextView(), R"({"data": "secret"})");
}

TEST(WebExchange, StartsEmpty) {
    // A plain WebExchange gets the Authorization kind. Every response field, the parsed body and
    // the token start empty or null.
    WebExchange authorization("POST", "auth/quolm/security", "Origin: o", SecureBuffer());
    EXPECT_EQ(authorization.kind, ExchangeKind::Authorization);
    EXPECT_EQ(authorization.response.status, 0u);
    EXPECT_TRUE(authorization.response.headers.empty());
    EXPECT_TRUE(authorization.response.body.empty());
    EXPECT_EQ(authorization.response.json, nullptr);
    EXPECT_EQ(authorization.request.bodyJson, nullptr);
    EXPECT_EQ(authorization.token, nullptr);

    // Module, command and action stay empty and None even though the path has four parts; the
    // constructor does not fill them.
    CommandExchange command("GET", "/a/b/c/d", "", SecureBuffer());
    EXPECT_TRUE(command.module.empty());
    EXPECT_TRUE(command.command.empty());
    EXPECT_EQ(command.action, RegistryAction::None);
    EXPECT_EQ(command.actionHandle, 0u);
}

}  // namespace
}  // namespace pellan
