#pragma once

#include <string>
#include <string_view>

#include "frontend/JsonHelpers.h"
#include "frontend/WebExchange.h"

namespace pellan::testing {

// The three parts of an issued token as the reply gave them, and the text a page sends back.
struct IssuedToken {
    std::string header;
    std::string claims;
    std::string signature;

    std::string Text() const { return header + "." + claims + "." + signature; }
};

inline constexpr std::string_view kPageOrigin = "https://page.example";
inline constexpr std::string_view kOtherOrigin = "https://other.example";
inline constexpr std::string_view kClaimsBody = R"({"explp": 1700000000, "iat": -5})";

// A header block with an "Origin" line (unless origin is empty) and an "x-jwstoken" line
// (unless token is empty).
std::string HeaderBlock(std::string_view origin, std::string_view token = {});

// An authorization exchange as the host would forward it.
WebExchange AuthorizationExchange(std::string_view origin, std::string_view body);

// Issues a token to `origin`; fails the current test (and gives empty parts) when issuing fails.
IssuedToken IssueToken(std::string_view origin = kPageOrigin, std::string_view body = kClaimsBody);

// The claims object a token part decodes to (null when it is not JSON).
JsonPtr DecodeClaims(std::string_view claimsPart);
// Base64 of a JSON value's text as tokens carry it.
std::string EncodePart(const json_t* value);

}  // namespace pellan::testing
