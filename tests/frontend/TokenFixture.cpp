/*
 * Builds authorization requests as a page would send them, runs them through IssueAccessToken, and
 * reads the three token parts back from the JSON reply. HeaderBlock produces the CRLF-terminated
 * header text. AuthorizationExchange wraps that text and the body into a POST to
 * auth/quolm/security. DecodeClaims and EncodePart convert token parts between Base64 and JSON.
 */
#include "tests/frontend/TokenFixture.h"

#include <gtest/gtest.h>

#include "frontend/Base64.h"
#include "frontend/TokenIssuing.h"

namespace pellan::testing {

std::string HeaderBlock(std::string_view origin, std::string_view token) {
    std::string block = "Host: localhost\r\nAccept: */*\r\n";
    if (!origin.empty()) {
        block.append("Origin: ").append(origin).append("\r\n");
    }
    if (!token.empty()) {
        block.append("x-jwstoken: ").append(token).append("\r\n");
    }
    return block;
}

WebExchange AuthorizationExchange(std::string_view origin, std::string_view body) {
    return WebExchange("POST", "auth/quolm/security", HeaderBlock(origin),
                       SecureBuffer(body.data(), body.size()));
}

IssuedToken IssueToken(std::string_view origin, std::string_view body) {
    WebExchange exchange = AuthorizationExchange(origin, body);
    // IssueAccessToken writes its reply into this object, so the object must exist before the
    // call. On failure, the same object is dumped to show why.
    exchange.response.json = JsonNewObject();
    IssuedToken token;
    if (!IssueAccessToken(exchange)) {
        ADD_FAILURE() << "issuing failed: " << JsonDumpText(exchange.response.json.get());
        return token;
    }
    const json_t* reply = exchange.response.json.get();
    token.header = JsonGetString(reply, "accessTokenHeader");
    token.claims = JsonGetString(reply, "accessToken");
    token.signature = JsonGetString(reply, "accessTokenSignature");
    return token;
}

JsonPtr DecodeClaims(std::string_view claimsPart) {
    const SecureBuffer text = Base64Decode(claimsPart);
    // A parse failure of the decoded text becomes null, so callers can test for a part that is not
    // JSON.
    try {
        return JsonParse(text.data(), text.size());
    } catch (const JSONParseException&) {
        return nullptr;
    }
}

std::string EncodePart(const json_t* value) {
    const std::string text = JsonDumpText(value);
    return Base64Encode(text.data(), text.size());
}

}  // namespace pellan::testing
