/*
 * Issues an access token for a web request. The request body's JSON becomes the claims, the Origin
 * header and a session identifier are added, and the header, claims and signature go back as three
 * fields of the JSON reply. The session is a new random one, or is taken from a previous token in
 * "old-rat" once that token verifies and matches the request's origin. Intermediate texts are held
 * in WipedText. IssueAccessToken runs the steps under StatusOfWork and hands the resulting status
 * to the reply.
 */
#include "frontend/TokenIssuing.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/frame/WipedText.h"
#include "frontend/Base64.h"
#include "frontend/FindHeader.h"
#include "frontend/HeaderNames.h"
#include "frontend/JsonHelpers.h"
#include "frontend/SessionId.h"
#include "frontend/TokenClaims.h"
#include "frontend/TokenSigner.h"
#include "frontend/TokenVerification.h"
#include "frontend/WorkStatus.h"

namespace pellan {
namespace {

constexpr std::size_t kMaxPartText = std::numeric_limits<std::uint32_t>::max();
constexpr const char* kHeaderType = "typ";
constexpr const char* kTokenType = "[JWT]";

// A rejected previous token ends issuing like any other unusable input.
EngineStatus Unmasked(EngineStatus status) {
    // An InvalidSealedData status becomes GeneralFailure, and every other status is passed on
    // unchanged.
    return StatusCode(status) == static_cast<std::uint32_t>(ErrorCode::InvalidSealedData)
               ? status::GeneralFailure
               : status;
}

EngineStatus ReadClaims(WebExchange& exchange, AccessToken& token) {
    const std::string_view body = exchange.request.body.TextView();
    try {
        // A body that is not JSON fails issuing with GeneralFailure, unlike ParseAccessToken,
        // which tolerates malformed parts.
        token.claims = JsonParse(body.data(), body.size());
    } catch (const JSONOperationException&) {
        return status::GeneralFailure;
    }
    try {
        token.header = JsonNewObject();
        JsonSetString(token.header.get(), kHeaderType, kTokenType);
    } catch (const JSONOperationException&) {
        return status::OutOfMemory;
    }
    WipedText previous{GetClaimString(token, kClaimPreviousToken)};
    // The claim is removed before the previous token is parsed, so it is gone from the claims even
    // when that parse fails.
    RemoveClaim(token, kClaimPreviousToken);
    if (!previous.text.empty()) {
        std::unique_ptr<AccessToken> parsed;
        const EngineStatus status = ParseAccessToken(previous.text, parsed);
        if (IsError(status)) {
            return status;
        }
        token.previous = std::move(parsed);
    }
    return kSuccess;
}

EngineStatus AssignSession(const WebRequest& request, AccessToken& token) {
    std::string session;
    if (token.previous) {
        // The origin is checked only after verification succeeds, and either failure stops issuing
        // before any session is set.
        EngineStatus status = VerifyAccessToken(token.previous.get());
        if (!IsError(status)) {
            status = CheckTokenOrigin(token.previous.get(), request);
        }
        if (IsError(status)) {
            return Unmasked(status);
        }
        session = GetClaimString(*token.previous, kClaimSessionId);
    } else {
        session = NewSessionId();
    }
    // Empty when NewSessionId's random generator failed, or when the previous token has no string
    // AppSessionID.
    if (session.empty()) {
        return status::GeneralFailure;
    }
    SetClaimString(token, kClaimSessionId, session);
    return kSuccess;
}

EngineStatus BuildReply(WebExchange& exchange, const AccessToken& token) {
    WipedText header{JsonDumpText(token.header.get())};
    WipedText claims{JsonDumpText(token.claims.get())};
    // Each dumped part must stay below the largest 32-bit value in length.
    if (header.text.size() >= kMaxPartText || claims.text.size() >= kMaxPartText) {
        return status::GeneralFailure;
    }
    const WipedText encodedHeader{Base64Encode(header.text.data(), header.text.size())};
    const WipedText encodedClaims{Base64Encode(claims.text.data(), claims.text.size())};

    WipedText input;
    // The signature covers the four claims in BuildSigningInput's order, not the encoded header
    // and claims texts.
    EngineStatus status = BuildSigningInput(token, input.text);
    if (IsError(status)) {
        return status;
    }
    TokenSigner* signer = TokenSigner::Instance();
    if (signer == nullptr) {
        return status::GeneralFailure;
    }
    WipedText signature;
    status = signer->Sign(input.text, signature.text);
    if (IsError(status)) {
        return status;
    }
    try {
        JsonPtr reply = JsonNewObject();
        JsonSetString(reply.get(), "accessTokenHeader", encodedHeader.text.c_str());
        JsonSetString(reply.get(), "accessToken", encodedClaims.text.c_str());
        JsonSetString(reply.get(), "accessTokenSignature", signature.text.c_str());
        exchange.response.json = std::move(reply);
    } catch (const JSONWriteException&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

EngineStatus Issue(WebExchange& exchange) {
    // The token is placed in the exchange before any step runs, so it stays there even when
    // issuing fails midway.
    exchange.token = std::make_unique<AccessToken>();
    AccessToken& token = *exchange.token;
    EngineStatus status = ReadClaims(exchange, token);
    if (IsError(status)) {
        return status;
    }
    std::string origin;
    if (IsError(FindHeader(exchange.request, kOriginHeader, origin))) {
        return status::GeneralFailure;
    }
    // Set after the body's claims were read, this replaces any Origin claim the body carried when
    // the store succeeds.
    SetClaimString(token, kClaimOrigin, origin);
    status = AssignSession(exchange.request, token);
    if (IsError(status)) {
        return status;
    }
    return BuildReply(exchange, token);
}

}  // namespace

bool IssueAccessToken(WebExchange& exchange) noexcept {
    const EngineStatus status = StatusOfWork([&exchange] { return Issue(exchange); });
    // The status is handed to TrySetErrorCode on success and on failure alike.
    TrySetErrorCode(exchange.response.json.get(), status);
    return !IsError(status);
}

}  // namespace pellan
