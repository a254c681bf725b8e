#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace pellan {

// The host service is a systemd unit of this name in the unit folder.
inline constexpr std::string_view kHostServiceUnitName = "QuolmObrexaService.service";

// $QUOLM_UNIT_DIR when set and not empty, otherwise /etc/systemd/system.
std::filesystem::path UnitDirectory();

// True when the host's unit file exists in the unit folder.
bool HostServiceInstalled();

// The account the host runs under: the User= of its unit's [Service] section, root when the
// section names none. A name or a number is accepted. Nothing when the unit cannot be read or
// names an account this machine does not know, so that no socket is trusted on a guess.
std::optional<uid_t> HostServiceAccount();

// The same rule over a unit file's text, for callers that already hold it.
std::optional<uid_t> ServiceAccountFromUnitText(std::string_view unitText);

}  // namespace pellan
