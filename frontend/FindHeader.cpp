/*
 * Pulls one header's value out of the raw header block by plain substring search, without
 * splitting the block into lines.
 */
#include "frontend/FindHeader.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace pellan {
namespace {

constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kValueEnds = "\r\n; ";

}  // namespace

EngineStatus FindHeader(const WebRequest& request, std::string_view name, std::string& value) {
    const std::string_view block = request.headers;
    // Empty inputs and lengths beyond the 32-bit range fail before any search.
    if (block.empty() || block.size() > kMaxLength || name.empty() || name.size() > kMaxLength) {
        return status::GeneralFailure;
    }
    std::string key(name);
    key += ':';
    std::size_t start = block.find(key);
    if (start == std::string_view::npos) {
        return status::GeneralFailure;
    }
    // npos here means only spaces follow the colon up to the end of the block.
    start = block.find_first_not_of(' ', start + key.size());
    if (start == std::string_view::npos) {
        return status::GeneralFailure;
    }
    // With no terminator found, end is npos and substr takes the rest: "Cookie: a=b; c" gives
    // "a=b".
    const std::size_t end = block.find_first_of(kValueEnds, start);
    const std::string_view found = block.substr(start, end - start);
    if (found.empty()) {
        return status::GeneralFailure;
    }
    value.assign(found);
    return kSuccess;
}

}  // namespace pellan
