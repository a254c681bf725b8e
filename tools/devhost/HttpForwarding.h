#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostlink/codec/RequestMessage.h"

namespace pellan::devhost {

using HeaderLine = std::pair<std::string, std::string>;

// Where the host routes a browser request: the address the service registered for it and the
// kind of message that carries it there.
struct Route {
    Quolm::VESKA::Common::RequestKind kind;
    std::string_view address;
};

inline constexpr std::string_view kAuthorizationPath = "/auth/quolm/security";
inline constexpr std::string_view kCommandPathPrefix = "/quolm/security/";
inline constexpr std::string_view kAuthorizationAddress = "auth/quolm/security";
inline constexpr std::string_view kCommandAddress = "quolm/security";

// HTTP header names compare without regard to case.
bool SameHeaderName(std::string_view a, std::string_view b);

// Nothing for a path that is not the service's.
std::optional<Route> RouteFor(std::string_view path);

// The protocol's method code for an HTTP method name; nothing for a method it cannot express.
std::optional<std::uint8_t> MethodCodeFor(std::string_view method);

// The request's path as sent, without its query.
std::string_view TargetPath(std::string_view requestTarget);

// "Name: value" CR LF for each header. HTTP names are case-insensitive but the service looks
// its headers up by exact name, so those it reads go out spelled its way. The server library's
// own entries (the peer's and our address) are not the browser's and are left out.
std::string BuildHeaderBlock(const std::vector<HeaderLine>& headers);

// The header lines of a reply block; lines without a colon are skipped, values lose their
// leading blanks.
std::vector<HeaderLine> ParseHeaderBlock(std::string_view block);

// Headers that frame the HTTP message; the server writes its own, so a reply's copies of them
// must not reach the browser twice.
bool IsFramingHeader(std::string_view name);

// The HTTP status for a reply's status: the service's 0 ("no answer to give") is a bad gateway.
int HttpStatusForReply(std::uint16_t status);

inline constexpr int kStatusBadGateway = 502;
inline constexpr int kStatusUnavailable = 503;
inline constexpr int kStatusGatewayTimeout = 504;
inline constexpr int kStatusTooLarge = 413;
inline constexpr int kStatusHeadersTooLarge = 431;
inline constexpr int kStatusUriTooLong = 414;
inline constexpr int kStatusMethodNotAllowed = 405;

}  // namespace pellan::devhost
