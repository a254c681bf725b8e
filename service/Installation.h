#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/ServiceInstaller.h"
#include "platform/SettingsStore.h"

namespace pellan {

// Where the host learns this service's identity: one text value per installation.
inline constexpr const char* kSidEntryKey = "SOFTWARE\\Quolm\\OBXPluginSIDs";
inline constexpr const char* kSidEntryProgram = "PellanOBXCS.exe";
// The service's identity: its unit name and account.
inline constexpr const char* kServiceAccount = "root";
// The data folder the service manager keeps for the service, and the variable that names it.
inline constexpr const char* kStateDirectoryName = "quolm";
inline constexpr const char* kServiceDataFolder = "/var/lib/quolm";

// What installation and removal work with. The defaults are the machine's own.
struct InstallContext {
    ServiceInstaller& installer;
    SettingsStore& settings;
    std::FILE* out = stdout;
    // The program's own path, or the errno of the failure.
    std::function<std::optional<std::string>(int& error)> executablePath = {};
    // The current directory; nothing when it cannot be read.
    std::function<std::optional<std::string>()> currentDirectory = {};
    // Between two looks at a stopping service.
    std::function<void()> waitOneSecond = {};
    // Creates what the key service needs when absent; false when it could not.
    std::function<bool(SettingsStore&)> prepareKeyService = {};
};

// Fills the context's unset functions with the machine's own.
void UseMachineDefaults(InstallContext& context);

// The name of the identity value: the current directory, "/", kSidEntryProgram. Empty when the
// directory is unknown.
std::string SidValueName(const std::optional<std::string>& currentDirectory);
std::string SidValueData();

// The service as it is installed: the program without arguments, as root, its data under
// kServiceDataFolder, with the settings store named and its folder writable.
ServiceDefinition PellanServiceDefinition(const std::filesystem::path& executable,
                                          const std::filesystem::path& settingsFile);

// Both print their progress and failures to context.out, word for word.
void InstallService(InstallContext& context);
void UninstallService(InstallContext& context);

}  // namespace pellan
