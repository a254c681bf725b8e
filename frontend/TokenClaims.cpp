/*
 * Parses access tokens of the form header.claims.signature into an AccessToken, reads and edits
 * claims, and builds the text that is signed. Parsing is forgiving: missing dots or parts that do
 * not decode leave defaults, and only allocation failure is reported. A nested previous token in
 * the "old-rat" claim is parsed recursively into token.previous, and the claim is then removed.
 * SetClaimString and RemoveClaim set needsCheck so the token is checked again.
 */
#include "frontend/TokenClaims.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "frontend/Base64.h"
#include "frontend/JsonHelpers.h"

namespace pellan {
namespace {

constexpr std::size_t kMaxSigningInput = std::numeric_limits<std::uint32_t>::max();

// A token part as JSON: an empty object when it does not decode to a JSON text.
JsonPtr DecodePart(std::string_view part) {
    const SecureBuffer decoded = Base64Decode(part);
    try {
        return JsonParse(decoded.data(), decoded.size());
    } catch (const JSONParseException&) {
        return JsonNewObject();
    }
}

void ParseInto(std::string_view text, AccessToken& token) {
    const std::size_t first = text.find('.');
    // Without a first dot, or with an empty header part, the token keeps its defaults and parsing
    // still succeeds.
    if (first == std::string_view::npos || first == 0) {
        return;
    }
    const std::size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) {
        return;
    }
    const std::string_view headerPart = text.substr(0, first);
    const std::string_view claimsPart = text.substr(first + 1, second - first - 1);
    // Everything after the second dot, further dots included, is the signature, so "a.b.c.d" gives
    // signature "c.d".
    token.signature.assign(text.substr(second + 1));
    token.header = DecodePart(headerPart);
    // An empty claims part, as in "h..sig", leaves token.claims as it was.
    if (!claimsPart.empty()) {
        token.claims = DecodePart(claimsPart);
    }
    std::string previous = GetClaimString(token, kClaimPreviousToken);
    if (!previous.empty()) {
        std::unique_ptr<AccessToken> parsed;
        // ParseAccessToken fails only on allocation, so its failure is raised again as bad_alloc
        // and reported as OutOfMemory by the outer call. Each nested "old-rat" adds one level of
        // recursion.
        if (IsError(ParseAccessToken(previous, parsed))) {
            throw std::bad_alloc();
        }
        token.previous = std::move(parsed);
        // The copy of the previous token's text is wiped once it is parsed.
        Wipe(previous.data(), previous.size());
    }
    RemoveClaim(token, kClaimPreviousToken);
}

}  // namespace

EngineStatus ParseAccessToken(std::string_view text, std::unique_ptr<AccessToken>& token) noexcept {
    token.reset();
    try {
        auto parsed = std::make_unique<AccessToken>();
        ParseInto(text, *parsed);
        token = std::move(parsed);
        return kSuccess;
    } catch (...) {
        // Malformed text never raises; what is left is the library failing to allocate.
        return status::OutOfMemory;
    }
}

std::string GetClaimString(const AccessToken& token, const char* name) {
    if (!token.claims) {
        return {};
    }
    const json_t* value = json_object_get(token.claims.get(), name);
    if (!json_is_string(value)) {
        return {};
    }
    return std::string(json_string_value(value), json_string_length(value));
}

void SetClaimString(AccessToken& token, const char* name, const std::string& value) noexcept {
    try {
        JsonSetString(token.claims.get(), name, value.c_str());
    } catch (const JSONOperationException&) {
    }
    token.needsCheck = true;
}

void RemoveClaim(AccessToken& token, const char* name) noexcept {
    // needsCheck is set only when json_object_del returns 0, which the library does only when the
    // claim existed; a missing claim leaves it unchanged.
    if (token.claims && json_object_del(token.claims.get(), name) == 0) {
        token.needsCheck = true;
    }
}

EngineStatus BuildSigningInput(const AccessToken& token, std::string& input) noexcept {
    input.clear();
    try {
        const json_t* claims = token.claims.get();
        input = JsonGetString(claims, kClaimSessionId);
        input += '|';
        input += JsonGetString(claims, kClaimOrigin);
        input += '|';
        // Example: AppSessionID "s", Origin "o", explp 30 and iat 100 give "s|o|30|100".
        input += std::to_string(JsonGetInteger(claims, kClaimExplp));
        input += '|';
        input += std::to_string(JsonGetInteger(claims, kClaimIat));
    } catch (const JSONOperationException&) {
        input.clear();
        return status::GeneralFailure;
    } catch (const std::bad_alloc&) {
        input.clear();
        return status::OutOfMemory;
    }
    // kMaxSigningInput is the largest 32-bit value, so the input's length must stay below it.
    if (input.size() >= kMaxSigningInput) {
        input.clear();
        return status::GeneralFailure;
    }
    return kSuccess;
}

}  // namespace pellan
