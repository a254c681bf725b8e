/*
 * Carries a request from its HTTP form to the host message and a reply back. RouteFor,
 * MethodCodeFor and TargetPath pick the request kind, address, method code and path.
 * BuildHeaderBlock turns the request headers into CRLF-ended lines. On the way back,
 * ParseHeaderBlock, IsFramingHeader and HttpStatusForReply read the reply. Header names are
 * compared without regard to case, through SameHeaderName.
 */
#include "tools/devhost/HttpForwarding.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "frontend/HeaderNames.h"
#include "hostlink/codec/MethodCode.h"

namespace pellan::devhost {

namespace hl = Quolm::VESKA::Common;

namespace {

// Entries the HTTP server adds to every request's headers.
constexpr std::array<std::string_view, 4> kServerEntries = {"REMOTE_ADDR", "REMOTE_PORT",
                                                            "LOCAL_ADDR", "LOCAL_PORT"};

// The spelling the service expects for its own headers; an incoming name that matches one of them
// without regard to case is rewritten to that spelling.
constexpr std::array<std::string_view, 2> kServiceHeaderNames = {kOriginHeader, kTokenHeader};

// Headers that describe the connection's framing; Answer drops them from replies.
constexpr std::array<std::string_view, 4> kFramingHeaders = {"Content-Length", "Transfer-Encoding",
                                                             "Connection", "Keep-Alive"};

// Methods 0 to 8 have names of their own; every other code reads as PATCH, so 9 stands for it.
constexpr std::uint8_t kLastMethodCode = 9;

}  // namespace

bool SameHeaderName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The authorization path must match exactly, while any path that starts with the command prefix
// goes to the command address.
std::optional<Route> RouteFor(std::string_view path) {
    if (path == kAuthorizationPath) {
        return Route{.kind = hl::RequestKind::Authorization, .address = kAuthorizationAddress};
    }
    if (path.starts_with(kCommandPathPrefix)) {
        return Route{.kind = hl::RequestKind::Command, .address = kCommandAddress};
    }
    return std::nullopt;
}

// Tries codes 0 through 9 against MethodName. The comparison is case-sensitive, so "get" finds no
// code, and an empty method is refused before the loop.
std::optional<std::uint8_t> MethodCodeFor(std::string_view method) {
    if (method.empty()) {
        return std::nullopt;
    }
    for (std::uint8_t code = 0; code <= kLastMethodCode; ++code) {
        if (hl::MethodName(code) == method) {
            return code;
        }
    }
    return std::nullopt;
}

std::string_view TargetPath(std::string_view requestTarget) {
    return requestTarget.substr(0, requestTarget.find('?'));
}

std::string BuildHeaderBlock(const std::vector<HeaderLine>& headers) {
    std::string block;
    for (const HeaderLine& line : headers) {
        const std::string_view name = line.first;
        const std::string_view value = line.second;
        // Server-added entries are matched exactly, with case.
        if (std::ranges::any_of(kServerEntries,
                                [&](std::string_view entry) { return entry == name; })) {
            continue;
        }
        // For example, an incoming name in lower case that matches kTokenHeader is written in
        // kTokenHeader's spelling; other names pass through unchanged.
        const auto known = std::ranges::find_if(kServiceHeaderNames, [&](std::string_view wanted) {
            return SameHeaderName(wanted, name);
        });
        block +=
            known != kServiceHeaderNames.end() ? std::string_view(*known) : std::string_view(name);
        block += ": ";
        block += value;
        block += "\r\n";
    }
    return block;
}

// A last line without CRLF is still parsed. Lines with no colon or an empty name are skipped.
// Leading spaces and tabs are removed from the value, so "A:\t x" gives ("A", "x").
std::vector<HeaderLine> ParseHeaderBlock(std::string_view block) {
    std::vector<HeaderLine> lines;
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        // When the value is all blanks, find_first_not_of gives npos; min keeps remove_prefix in
        // range, and the value becomes empty.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        lines.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return lines;
}

bool IsFramingHeader(std::string_view name) {
    return std::ranges::any_of(
        kFramingHeaders, [&](std::string_view framing) { return SameHeaderName(framing, name); });
}

// A zero status becomes bad gateway; any other value passes through unchanged.
int HttpStatusForReply(std::uint16_t status) {
    return status == 0 ? kStatusBadGateway : status;
}

}  // namespace pellan::devhost
