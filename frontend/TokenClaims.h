#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "frontend/AccessToken.h"

namespace pellan {

// Claim names. The first four are signed; "old-rat" carries a previous token to continue its
// session and never stays in a token.
inline constexpr const char* kClaimSessionId = "AppSessionID";
inline constexpr const char* kClaimOrigin = "Origin";
inline constexpr const char* kClaimExplp = "explp";
inline constexpr const char* kClaimIat = "iat";
inline constexpr const char* kClaimPreviousToken = "old-rat";

// Reads "header.claims.signature". Malformed text never fails here: it yields a token with what
// could be read (parts that do not decode to JSON become empty objects) and fails verification
// later. Only running out of memory is reported, as OutOfMemory with `token` left null.
EngineStatus ParseAccessToken(std::string_view text, std::unique_ptr<AccessToken>& token) noexcept;

// The claim's string value; empty when there are no claims, the claim is missing or it is not
// a string.
std::string GetClaimString(const AccessToken& token, const char* name);
// Stores the claim (a failure to store leaves the claims as they were) and marks the token for
// a new check.
void SetClaimString(AccessToken& token, const char* name, const std::string& value) noexcept;
// Removes the claim if present, marking the token for a new check when it was.
void RemoveClaim(AccessToken& token, const char* name) noexcept;

// "AppSessionID|Origin|explp|iat", the integers in decimal. GeneralFailure when a claim is
// missing or of another kind, or the input would not fit 32 bits of length.
EngineStatus BuildSigningInput(const AccessToken& token, std::string& input) noexcept;

}  // namespace pellan
