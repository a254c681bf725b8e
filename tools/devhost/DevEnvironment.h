#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pellan::devhost {

// Writes the host service's unit file into the folder, which makes the host count as installed.
// The account goes into User=; without one the host runs as root.
void WriteHostUnit(const std::filesystem::path& unitFolder,
                   const std::optional<std::string>& account);

// The name of the account this process runs as.
std::string CurrentAccountName();

// Points the service at the socket ("CsEndpoint") and sets or clears the development switch
// ("DisableCsAsServiceCheck") in the settings store. False when the store cannot be written.
bool PublishEndpoint(const std::filesystem::path& socketPath);
bool SetServiceCheckDisabled(bool disabled);

}  // namespace pellan::devhost
