/*
 * Turns a service state number into the short lowercase word used in status texts and logs; each
 * result is a string literal, and any number outside the seven known states, such as 0, gives
 * "unknown".
 */
#include "platform/ServiceStatus.h"

namespace pellan {

const char* ServiceStateName(std::uint32_t state) noexcept {
    switch (state) {
        case service_state::Stopped:
            return "stopped";
        case service_state::StartPending:
            return "starting";
        case service_state::StopPending:
            return "stopping";
        case service_state::Running:
            return "running";
        case service_state::ContinuePending:
            return "resuming";
        case service_state::PausePending:
            return "pausing";
        case service_state::Paused:
            return "paused";
        default:
            return "unknown";
    }
}

}  // namespace pellan
