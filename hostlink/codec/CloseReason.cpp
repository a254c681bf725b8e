/*
 * Maps a ConnectionClose reason byte to its text, with a fallback text for any byte other than 1
 * or 2.
 */
#include "hostlink/codec/CloseReason.h"

namespace Quolm::VESKA::Common {

std::string_view CloseReasonText(std::uint8_t reason) noexcept {
    switch (static_cast<CloseReason>(reason)) {
        case CloseReason::ClientClosed:
            return "Client Closed Connection";
        case CloseReason::ServerClosed:
            return "Server Closed Connection";
    }
    return "Connection closed unexpectedly";
}

}  // namespace Quolm::VESKA::Common
