#pragma once

#include <cstdint>
#include <string_view>

namespace pellan {

// The purpose of a policy-checked use of a protected value.
enum class AccessKind : std::uint32_t {
    ReadPlaintext = 0,
    ExportSealed = 1,
    Reseal = 2,
    UseAsExtraKey = 3,
    PlaintextToUrl = 4,
    SealedToUrl = 5,
};

// One access: its kind and, for the kinds that send something somewhere, the destination URL
// (empty for none).
struct Access {
    AccessKind kind;
    std::string_view url;
};

}  // namespace pellan
