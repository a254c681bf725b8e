/*
 * Installs and removes the Pellan service through a ServiceInstaller, and writes or erases an
 * identity value in the settings store. Before each operation, UseMachineDefaults fills any hooks
 * the InstallContext left empty. Install runs these steps in order: find the executable, open the
 * installer for creation, create the service, prepare the key service, write the identity value.
 * Removal runs these: open, open the service, stop it and poll, delete it, erase the identity
 * value. The first failing step prints its label and a hex error code, and nothing after it runs.
 */
#include "service/Installation.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/token/InstallationSettings.h"
#include "platform/ProcessPaths.h"
#include "platform/ServiceStatus.h"
#include "service/PellanService.h"

namespace pellan {
namespace {

// The error is printed as its unsigned 32-bit value in eight hex digits, so -1 prints 0xffffffff
// and 2 prints 0x00000002.
void PrintFailure(std::FILE* out, const char* operation, int error) {
    std::fprintf(out, "%s failed w/err 0x%08lx\n", operation,
                 static_cast<unsigned long>(static_cast<unsigned int>(error)));
}

std::optional<std::string> MachineExecutablePath(int& error) {
    // errno is cleared first, so a failure that sets no errno is reported as ENOENT rather than a
    // stale value from an earlier call.
    errno = 0;
    std::optional<std::string> path = ExecutableFilePath();
    error = path ? 0 : (errno != 0 ? errno : ENOENT);
    return path;
}

std::optional<std::string> MachineCurrentDirectory() {
    std::error_code error;
    // The error_code overload does not throw. A failure yields nothing, which makes SidValueName
    // empty and the identity step fail.
    std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) {
        return std::nullopt;
    }
    return directory.string();
}

bool PrepareMachineKeyService(SettingsStore& settings) {
    // The random source is made ready before the primitives are fetched. When either is missing,
    // the result is false and the settings are not touched. The InstallationSettings object is not
    // used after the call.
    CryptoPrimitives* primitives =
        EnsureRandomSource() != nullptr ? GetCryptoPrimitives() : nullptr;
    InstallationSettings installation;
    return primitives != nullptr &&
           EnsureInstallationSettings(settings, *primitives, installation) == kSuccess;
}

}  // namespace

// Only empty std::function members are replaced, so any hook the caller set beforehand is kept.
void UseMachineDefaults(InstallContext& context) {
    if (!context.executablePath) {
        context.executablePath = MachineExecutablePath;
    }
    if (!context.currentDirectory) {
        context.currentDirectory = MachineCurrentDirectory;
    }
    if (!context.waitOneSecond) {
        context.waitOneSecond = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    }
    if (!context.prepareKeyService) {
        context.prepareKeyService = PrepareMachineKeyService;
    }
}

// For example, "/opt/p" gives "/opt/p/PellanOBXCS.exe". An unknown or empty directory gives "",
// which both callers treat as a failure.
std::string SidValueName(const std::optional<std::string>& currentDirectory) {
    if (!currentDirectory || currentDirectory->empty()) {
        return {};
    }
    return *currentDirectory + "/" + kSidEntryProgram;
}

// Gives "QuolmPellanService:root".
std::string SidValueData() {
    return std::string(kServiceName) + ":" + kServiceAccount;
}

ServiceDefinition PellanServiceDefinition(const std::filesystem::path& executable,
                                          const std::filesystem::path& settingsFile) {
    ServiceDefinition definition;
    definition.name = kServiceName;
    definition.displayName = kServiceDisplayName;
    definition.description = kServiceDescription;
    definition.executable = executable;
    definition.account = kServiceAccount;
    definition.stateDirectory = kStateDirectoryName;
    definition.environment.emplace_back("LOCALAPPDATA", kServiceDataFolder);
    // The path is made absolute against the current directory at install time, so a relative path
    // still names the same file when the service runs elsewhere.
    const std::filesystem::path store = std::filesystem::absolute(settingsFile);
    // Named even when it is the usual one: the service reads the store installation wrote to.
    definition.environment.emplace_back("QUOLM_REGISTRY", store.string());
    // The folder that holds the store is listed among the writable paths.
    definition.writablePaths.push_back(store.parent_path());
    return definition;
}

void InstallService(InstallContext& context) {
    UseMachineDefaults(context);
    std::FILE* out = context.out;
    int error = 0;
    const std::optional<std::string> executable = context.executablePath(error);
    if (!executable) {
        PrintFailure(out, "GetModuleFileName", error);
        return;
    }
    if ((error = context.installer.Open(true)) != 0) {
        PrintFailure(out, "OpenSCManager", error);
        return;
    }
    // When creation fails, key preparation and the identity value are skipped.
    error = context.installer.Create(PellanServiceDefinition(*executable, context.settings.file()));
    if (error != 0) {
        PrintFailure(out, "CreateService", error);
        return;
    }
    // The first engine start would create these as well; doing it here keeps the store's
    // secrets from depending on the sandboxed service being able to write them.
    context.prepareKeyService(context.settings);

    const std::string name = SidValueName(context.currentDirectory());
    // "is installed" prints only when the directory is known and the write succeeded. Otherwise
    // the service exists but the failure line prints. The false result of prepareKeyService never
    // changes this message.
    if (!name.empty() && context.settings.WriteText(kSidEntryKey, name, SidValueData())) {
        std::fprintf(out, "%s is installed.\n", kServiceName);
    } else {
        std::fprintf(out, "Failed to install SID for %s.\n", kServiceName);
    }
}

void UninstallService(InstallContext& context) {
    UseMachineDefaults(context);
    std::FILE* out = context.out;
    int error = 0;
    // Opened with false, unlike installation, which opens with true.
    if ((error = context.installer.Open(false)) != 0) {
        PrintFailure(out, "OpenSCManager", error);
        return;
    }
    if ((error = context.installer.OpenService(kServiceName)) != 0) {
        PrintFailure(out, "OpenService", error);
        return;
    }
    // When Stop returns false, there is no waiting and deletion follows directly.
    if (context.installer.Stop(kServiceName)) {
        std::fprintf(out, "Stopping %s.", kServiceName);
        std::fflush(out);
        std::optional<std::uint32_t> last;
        // Each round waits a second and then queries the state. A dot is printed for every
        // StopPending. For example, StopPending, StopPending, Stopped prints two dots and then "is
        // stopped". A failed query ends the loop and keeps the last state seen, so a failure after
        // StopPending, or on the first query, reports "failed to stop".
        for (;;) {
            context.waitOneSecond();
            const std::optional<std::uint32_t> state = context.installer.QueryState(kServiceName);
            if (!state) {
                break;
            }
            last = state;
            if (*state != service_state::StopPending) {
                break;
            }
            std::fprintf(out, ".");
            std::fflush(out);
        }
        if (last == service_state::Stopped) {
            std::fprintf(out, "\n%s is stopped.\n", kServiceName);
        } else {
            std::fprintf(out, "\n%s failed to stop.\n", kServiceName);
        }
    }
    // Deletion is tried even when the service failed to stop.
    if ((error = context.installer.Delete(kServiceName)) != 0) {
        PrintFailure(out, "DeleteService", error);
        return;
    }
    const std::string name = SidValueName(context.currentDirectory());
    if (!name.empty() && context.settings.DeleteValue(kSidEntryKey, name)) {
        std::fprintf(out, "%s is removed.\n", kServiceName);
    } else {
        std::fprintf(out, "Failed to unregister SID for %s.\n", kServiceName);
    }
}

}  // namespace pellan
