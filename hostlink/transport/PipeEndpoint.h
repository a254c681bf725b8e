#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Quolm::VESKA::Common {

inline constexpr std::string_view kObxSettingsKey = "Software\\Quolm\\OBX";
inline constexpr std::string_view kEndpointValue = "CsEndpoint";
inline constexpr std::string_view kObxDevSettingsKey = "Software\\Quolm\\OBXDev";
inline constexpr std::string_view kDisableServiceCheckValue = "DisableCsAsServiceCheck";

// The host's socket path from the settings store, cut at its first NUL. Empty when the value is
// absent or longer than the 99 characters the setting may hold: the transport then never
// connects.
std::string ReadEndpointName();

// Whether the socket's server may be trusted to be the host service. Its peer must run as the
// account that owns the socket file. A folder writable by everyone means anybody could have
// put the socket there: that is accepted only under the development switch, and then without
// asking who the owner is. Otherwise a folder writable by its group, or owned by an account
// other than the socket's owner or root, lets someone else replace the socket and is refused;
// what is left is trusted exactly when the owner is the host service's account.
bool VerifyPipeServer(int socket, const std::filesystem::path& socketPath);

// A connected socket to the configured endpoint whose server passed VerifyPipeServer, or -1.
int ConnectEndpoint();

}  // namespace Quolm::VESKA::Common
