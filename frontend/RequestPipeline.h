#pragma once

#include "frontend/WebExchange.h"

namespace pellan {

// Runs one exchange from request to reply: parses a POST body, checks the caller's token and
// origin for a command, answers a preflight, issues a token or dispatches the command, and
// builds the reply. Never raises and always leaves a reply in the exchange's response (status 0
// without header lines or body for a failure of a request without "Origin"). Always 0.
int ProcessExchange(WebExchange& exchange) noexcept;

// Passes a preflight and an authorization request; a command passes only with a token that
// verifies and was issued to the request's origin. A failure writes its "errorCode" into the
// reply object, a rejected token always as GeneralFailure.
bool AuthorizeExchange(WebExchange& exchange) noexcept;

// Records in the session registry what the command handler asked for.
void ApplyRegistryAction(CommandExchange& exchange) noexcept;

}  // namespace pellan
