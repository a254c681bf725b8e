/*
 * Prepares the machine-wide state the service looks at before it talks to a host: a unit file
 * whose presence marks the host as installed, and settings store values for the socket path and
 * the development switch. The functions are independent of each other. DevHostMain calls
 * WriteHostUnit and then PublishEndpoint before it starts serving.
 */
#include "tools/devhost/DevEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "hostlink/transport/PipeEndpoint.h"
#include "platform/HostService.h"
#include "platform/SettingsStore.h"

namespace pellan::devhost {

namespace hl = Quolm::VESKA::Common;

void WriteHostUnit(const std::filesystem::path& unitFolder,
                   const std::optional<std::string>& account) {
    std::filesystem::create_directories(unitFolder);
    // trunc replaces any earlier unit. Write errors only show up at the flush below, which raises
    // them.
    std::ofstream unit(unitFolder / kHostServiceUnitName, std::ios::trunc);
    unit << "[Unit]\nDescription=Quolm(R) ObrexaService\n\n[Service]\n";
    if (account) {
        unit << "User=" << *account << "\n";
    }
    unit << "ExecStart=/bin/true\n";
    if (!unit.flush()) {
        throw std::runtime_error("cannot write the host unit into " + unitFolder.string());
    }
}

// Falls back to the numeric uid when the lookup fails or the account has no passwd entry, so the
// caller always gets a non-empty name.
std::string CurrentAccountName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::to_string(getuid());
    }
    return found->pw_name;
}

bool PublishEndpoint(const std::filesystem::path& socketPath) {
    return SettingsStore().WriteText(hl::kObxSettingsKey, hl::kEndpointValue, socketPath.native());
}

bool SetServiceCheckDisabled(bool disabled) {
    return SettingsStore().WriteNumber(hl::kObxDevSettingsKey, hl::kDisableServiceCheckValue,
                                       disabled ? 1 : 0);
}

}  // namespace pellan::devhost
