#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellan {

// $QUOLM_MACHINE_ID_FILE when set and not empty, otherwise /etc/machine-id.
std::filesystem::path MachineIdFilePath();

// The content of a machine-id file (32 hexadecimal digits of either case, optionally followed
// by one newline) as a lower-case GUID text in 8-4-4-4-12 form. Nothing for any other content.
std::optional<std::string> MachineIdToGuidText(std::string_view content);

// Reads the file and converts its content; nothing when it cannot be read or is malformed.
std::optional<std::string> ReadMachineIdGuidText(const std::filesystem::path& file);

}  // namespace pellan
