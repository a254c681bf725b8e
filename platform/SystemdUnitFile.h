#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ServiceInstaller.h"

namespace pellan {

// One word of a unit file setting, quoted so that systemd reads it back unchanged: in double
// quotes, with backslash and double quote escaped, "%" doubled (specifiers), and "$" doubled
// where the setting expands variables (command lines). Nothing for a text with a control
// character, which no unit file line can carry.
std::optional<std::string> QuoteUnitWord(std::string_view text, bool expandsVariables);

// The unit file of a service: started by systemd as the notifying main process, under the
// definition's account, enabled for multi-user.target, and sandboxed to what the service needs
// (its state directory, the writable paths, Unix and IP sockets, the system service call set).
// Nothing when a value cannot be written into a unit file.
std::optional<std::string> ServiceUnitText(const ServiceDefinition& definition);

}  // namespace pellan
