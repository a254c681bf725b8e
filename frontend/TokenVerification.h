#pragma once

#include "engine/frame/EngineStatus.h"
#include "frontend/AccessToken.h"
#include "frontend/WebExchange.h"

namespace pellan {

// Success for a token whose signature matches its signed claims; InvalidSealedData for an
// absent or wrong signature; another error (no claims to sign, no signer) leaves the token to
// be checked again. An unchanged token is checked once and keeps its verdict. GeneralFailure
// for no token.
EngineStatus VerifyAccessToken(AccessToken* token) noexcept;

// Success when the request's "Origin" header equals the token's "Origin" claim byte for byte
// (both empty when missing); InvalidSealedData otherwise; GeneralFailure for no token.
EngineStatus CheckTokenOrigin(const AccessToken* token, const WebRequest& request) noexcept;

}  // namespace pellan
