#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ServiceInstaller.h"

namespace pellan {

// Services as systemd units in a unit folder (platform/HostService.h: UnitDirectory()).
// Creating writes "<name>.service" and enables it through the multi-user.target.wants link;
// deleting removes both. systemctl is asked to reload, stop and report only when `managerRunning`
// says that systemd runs this machine; otherwise the folder is all there is, and a service
// counts as not running.
class SystemdUnitInstaller final : public ServiceInstaller {
  public:
    SystemdUnitInstaller(std::filesystem::path unitFolder, bool managerRunning);

    // True when systemd is the init system of this machine (sd_booted).
    static bool SystemdRuns();

    int Open(bool create) override;
    int Create(const ServiceDefinition& definition) override;
    int OpenService(std::string_view name) override;
    bool Stop(std::string_view name) override;
    std::optional<std::uint32_t> QueryState(std::string_view name) override;
    int Delete(std::string_view name) override;

    std::filesystem::path UnitFile(std::string_view name) const;
    std::filesystem::path EnableLink(std::string_view name) const;

  private:
    const std::filesystem::path folder_;
    const bool managerRunning_;
};

// Runs systemctl with the arguments; its exit status, or -1 when it could not be run. Its
// standard output goes to `output` when given.
int RunSystemctl(const std::vector<std::string>& arguments, std::string* output = nullptr);

// The service state for a unit's ActiveState text; nothing for a text systemd does not use.
std::optional<std::uint32_t> StateFromActiveState(std::string_view activeState);

}  // namespace pellan
