#pragma once

#include <string_view>

#include "frontend/WebExchange.h"

namespace pellan {

// Replaces the reply's header lines with the fixed six, allowing the given origin.
void BuildReplyHeaders(WebResponse& response, std::string_view allowedOrigin);

// Fills the body from the reply object: its JSON text and one NUL, or empty text when there is
// no object. False, with empty text, when the object cannot be serialised.
bool SerializeResponseBody(WebResponse& response) noexcept;

// Failure replies. Each repeats the request's "Origin" header as the allowed origin; without
// that header the reply stays as it is (status 0, no header lines, no body).
// 403, or 500 when the body cannot be serialised.
void ReplyRejected(WebExchange& exchange) noexcept;
// 500.
void ReplyFailed(WebExchange& exchange) noexcept;
// 200, or 500 when the body cannot be serialised.
void ReplyUnprocessable(WebExchange& exchange) noexcept;

// The success reply: every origin allowed; 200, or 500 when the body cannot be serialised.
void ReplySucceeded(WebExchange& exchange) noexcept;

}  // namespace pellan
