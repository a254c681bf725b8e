#pragma once

#include <cstdint>

namespace pellan {

// The states, controls and status record that a service reports to its service manager. The
// numbers are those of the service control protocol the service was first written for; the
// shell, its tests and the Linux manager all speak them.
namespace service_state {
inline constexpr std::uint32_t Stopped = 1;
inline constexpr std::uint32_t StartPending = 2;
inline constexpr std::uint32_t StopPending = 3;
inline constexpr std::uint32_t Running = 4;
inline constexpr std::uint32_t ContinuePending = 5;
inline constexpr std::uint32_t PausePending = 6;
inline constexpr std::uint32_t Paused = 7;
}  // namespace service_state

namespace service_control {
inline constexpr std::uint32_t Stop = 1;
inline constexpr std::uint32_t Pause = 2;
inline constexpr std::uint32_t Continue = 3;
inline constexpr std::uint32_t Interrogate = 4;
inline constexpr std::uint32_t Shutdown = 5;
}  // namespace service_control

// Bits of ServiceStatus::controlsAccepted.
namespace accepted_control {
inline constexpr std::uint32_t Stop = 1;
inline constexpr std::uint32_t PauseContinue = 2;
inline constexpr std::uint32_t Shutdown = 4;
}  // namespace accepted_control

// A service that runs in a process of its own.
inline constexpr std::uint32_t kServiceOwnProcess = 0x10;

struct ServiceStatus {
    std::uint32_t serviceType = kServiceOwnProcess;
    std::uint32_t currentState = service_state::StartPending;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;

    bool operator==(const ServiceStatus&) const = default;
};

// A readable name of a state ("running"), for status texts and logs.
const char* ServiceStateName(std::uint32_t state) noexcept;

}  // namespace pellan
