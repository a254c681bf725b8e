/*
 * Checks a presented access token's signature against the service key, and its origin claim
 * against the request. VerifyAccessToken caches the outcome in the token's needsCheck and verified
 * fields. Only a match or a rejection is remembered; any other failure leaves the token to be
 * checked on the next call.
 */
#include "frontend/TokenVerification.h"

#include <new>
#include <string>

#include "frontend/FindHeader.h"
#include "frontend/HeaderNames.h"
#include "frontend/TokenClaims.h"
#include "frontend/TokenSigner.h"

namespace pellan {
namespace {

EngineStatus CheckSignature(const AccessToken& token) noexcept {
    // An empty signature is rejected before the claims are built or the signer is created.
    if (token.signature.empty()) {
        return status::InvalidSealedData;
    }
    std::string input;
    EngineStatus status = BuildSigningInput(token, input);
    if (IsError(status)) {
        return status;
    }
    TokenSigner* signer = TokenSigner::Instance();
    if (signer == nullptr) {
        return status::GeneralFailure;
    }
    return signer->CheckSignature(input, token.signature);
}

// Only InvalidSealedData is a verdict; every other error means the check could not be made.
bool IsRejection(EngineStatus status) {
    return StatusCode(status) == static_cast<std::uint32_t>(ErrorCode::InvalidSealedData);
}

}  // namespace

EngineStatus VerifyAccessToken(AccessToken* token) noexcept {
    if (token == nullptr) {
        return status::GeneralFailure;
    }
    if (token->needsCheck) {
        const EngineStatus status = CheckSignature(*token);
        if (IsError(status) && !IsRejection(status)) {
            token->verified = false;
            token->needsCheck = true;
            return status;
        }
        token->needsCheck = false;
        token->verified = !IsError(status);
    }
    return token->verified ? kSuccess : status::InvalidSealedData;
}

EngineStatus CheckTokenOrigin(const AccessToken* token, const WebRequest& request) noexcept {
    if (token == nullptr) {
        return status::GeneralFailure;
    }
    try {
        std::string origin;
        FindHeader(request, kOriginHeader, origin);
        return origin == GetClaimString(*token, kClaimOrigin) ? kSuccess
                                                              : status::InvalidSealedData;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
}

}  // namespace pellan
