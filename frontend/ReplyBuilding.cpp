/*
 * Builds the HTTP reply from a response's JSON object: fixed CORS and no-cache header lines, the
 * serialised body and a status. Success replies allow any origin. Failure replies echo the
 * request's Origin header through ReplyToOrigin and leave the response untouched when that header
 * cannot be read. Reply is the shared step: it writes the headers, then the body, and 500 replaces
 * the intended status whenever either step fails.
 */
#include "frontend/ReplyBuilding.h"

#include <cstdint>
#include <string>

#include "frontend/FindHeader.h"
#include "frontend/HeaderNames.h"
#include "frontend/JsonHelpers.h"

namespace pellan {
namespace {

constexpr std::uint32_t kStatusOk = 200;
constexpr std::uint32_t kStatusForbidden = 403;
constexpr std::uint32_t kStatusServerError = 500;
constexpr std::string_view kAnyOrigin = "*";

void SetEmptyBody(WebResponse& response) noexcept {
    try {
        response.body.SetEmptyText();
    } catch (...) {
        // No bytes at all reads as an empty body too.
        response.body.Clear();
    }
}

// Headers allowing `origin`, the serialised body, and the status that goes with it.
void Reply(WebResponse& response, std::string_view origin,
           std::uint32_t statusIfSerialised) noexcept {
    try {
        BuildReplyHeaders(response, origin);
        // Headers are written before serialising, so a failed serialisation still leaves valid
        // headers with a 500 status.
        response.status = SerializeResponseBody(response) ? statusIfSerialised : kStatusServerError;
    } catch (...) {
        // Out of memory while building the header lines: the reply goes out bare.
        response.headers.clear();
        SetEmptyBody(response);
        response.status = kStatusServerError;
    }
}

void ReplyToOrigin(WebExchange& exchange, std::uint32_t statusIfSerialised) noexcept {
    std::string origin;
    try {
        // A missing header and an exception while reading it both return early, before the
        // response is changed in any way.
        if (IsError(FindHeader(exchange.request, kOriginHeader, origin))) {
            return;
        }
    } catch (...) {
        return;
    }
    Reply(exchange.response, origin, statusIfSerialised);
}

}  // namespace

void BuildReplyHeaders(WebResponse& response, std::string_view allowedOrigin) {
    std::string& headers = response.headers;
    headers.clear();
    headers += "Content-Type: application/json\r\n";
    headers += "Access-Control-Allow-Headers: api-key, accept, x-jwstoken\r\n";
    headers += "Access-Control-Allow-Methods: POST\r\n";
    headers += "Access-Control-Allow-Origin: ";
    headers += allowedOrigin;
    headers += "\r\n";
    headers += "Cache-Control: no-cache, no-store, must-revalidate\r\n";
    headers += "Pragma: no-cache\r\n";
}

bool SerializeResponseBody(WebResponse& response) noexcept {
    if (!response.json) {
        SetEmptyBody(response);
        return true;
    }
    try {
        // On failure JsonDumpBuffer raises before the assignment, and the catch then replaces any
        // earlier body with empty text.
        response.body = JsonDumpBuffer(response.json.get());
        return true;
    } catch (...) {
        SetEmptyBody(response);
        return false;
    }
}

void ReplyRejected(WebExchange& exchange) noexcept {
    ReplyToOrigin(exchange, kStatusForbidden);
}

void ReplyFailed(WebExchange& exchange) noexcept {
    ReplyToOrigin(exchange, kStatusServerError);
}

void ReplyUnprocessable(WebExchange& exchange) noexcept {
    // Status 200: the HTTP status does not signal this failure.
    ReplyToOrigin(exchange, kStatusOk);
}

void ReplySucceeded(WebExchange& exchange) noexcept {
    Reply(exchange.response, kAnyOrigin, kStatusOk);
}

}  // namespace pellan
