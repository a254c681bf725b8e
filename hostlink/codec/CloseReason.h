#pragma once

#include <cstdint>
#include <string_view>

namespace Quolm::VESKA::Common {

// Close reasons the host puts in a ConnectionClose; this service always sends ServerClosed.
enum class CloseReason : std::uint8_t {
    ClientClosed = 1,
    ServerClosed = 2,
};

// The text handed on for a close reason byte; unknown reasons get a text of their own. The view
// refers to a NUL-terminated literal.
std::string_view CloseReasonText(std::uint8_t reason) noexcept;

}  // namespace Quolm::VESKA::Common
