/*
 * Turns a request path into module and command names and runs the matching handler from the
 * command table. SplitCommandPath must run first, because DispatchCommand reads only the names it
 * wrote.
 */
#include "frontend/CommandDispatch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "frontend/CommandHandlers.h"
#include "frontend/CommandTable.h"
#include "frontend/JsonHelpers.h"

namespace pellan {
namespace {

constexpr std::size_t kMaxPathLength = std::numeric_limits<std::uint32_t>::max() - 1;
constexpr std::size_t kModuleSegment = 2;
constexpr std::size_t kCommandSegment = 3;

}  // namespace

bool SplitCommandPath(CommandExchange& exchange) noexcept {
    exchange.module.clear();
    exchange.command.clear();
    const std::string_view path = exchange.request.path;
    if (path.size() > kMaxPathLength) {
        return false;
    }
    // Only the first four segments are collected; anything after the fourth is ignored.
    std::array<std::string_view, kCommandSegment + 1> segments;
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < path.size() && count < segments.size()) {
        // Searching from start + 1 keeps a slash at start inside the segment. Example:
        // "/x/y/mod/cmd" gives "/x", "y", "mod", "cmd".
        const std::size_t slash = path.find('/', start + 1);
        // When no slash follows, slash - start is still large enough for substr to take the rest
        // of the path.
        segments[count++] = path.substr(start, slash - start);
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    if (count < segments.size()) {
        return false;
    }
    // assign may throw std::bad_alloc; catching it keeps the function noexcept and restores the
    // promised empty names.
    try {
        exchange.module.assign(segments[kModuleSegment]);
        exchange.command.assign(segments[kCommandSegment]);
    } catch (...) {
        exchange.module.clear();
        exchange.command.clear();
        return false;
    }
    return true;
}

bool DispatchCommand(CommandExchange& exchange) noexcept {
    const CommandRow* row = FindCommand(exchange.module, exchange.command);
    if (row == nullptr) {
        return false;
    }
    // Handlers are noexcept and write their own errorCode, so dispatch reports only whether a row
    // was found.
    row->handler(exchange);
    return true;
}

void HandleControlKeepalive(CommandExchange& exchange) noexcept {
    // Nothing to report if the member cannot be written: the reply still goes out.
    TrySetErrorCode(exchange.response.json.get(), kSuccess);
}

}  // namespace pellan
