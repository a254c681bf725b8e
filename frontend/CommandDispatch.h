#pragma once

#include "frontend/WebExchange.h"

namespace pellan {

// Fills the exchange's module and command from path segments 2 and 3. A segment runs up to the
// next "/" searched from one byte past its start, so a leading or doubled slash stays at the
// front of a segment and a trailing slash adds none. False, with both names empty, for a path
// of fewer than four segments.
bool SplitCommandPath(CommandExchange& exchange) noexcept;

// Runs the handler of the exchange's module and command; false, leaving the reply untouched,
// when no row of the command table matches.
bool DispatchCommand(CommandExchange& exchange) noexcept;

}  // namespace pellan
