#pragma once

#include <string>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "frontend/WebExchange.h"

namespace pellan {

// Looks a header up in the request's header block: the value after the first occurrence of
// "<name>:" anywhere in the block (case-sensitive, so it may match the end of a longer name),
// spaces skipped, up to the first CR, LF, ";" or space. Success with a non-empty value, or
// GeneralFailure with the value untouched.
EngineStatus FindHeader(const WebRequest& request, std::string_view name, std::string& value);

}  // namespace pellan
