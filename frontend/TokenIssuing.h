#pragma once

#include "frontend/WebExchange.h"

namespace pellan {

// Answers an authorization request with a token bound to the request's "Origin" header and to a
// session: a new one, or the session of the valid token from the same origin handed in as
// "old-rat". The reply object becomes {"accessTokenHeader", "accessToken",
// "accessTokenSignature", "errorCode": 0}, or on failure gets the failure's "errorCode". True on
// success.
bool IssueAccessToken(WebExchange& exchange) noexcept;

}  // namespace pellan
