#pragma once

#include <string_view>

namespace pellan {

// Request headers the front end reads.
inline constexpr std::string_view kOriginHeader = "Origin";
inline constexpr std::string_view kTokenHeader = "x-jwstoken";

}  // namespace pellan
