#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellan {

// What a service is installed as.
struct ServiceDefinition {
    std::string name;  // the service key name, also the unit's base name
    std::string displayName;
    std::string description;
    std::filesystem::path executable;  // started without arguments
    std::string account;
    // A folder the service manager creates for the service and keeps private to it.
    std::string stateDirectory;
    std::vector<std::pair<std::string, std::string>> environment;
    // Folders outside the state directory that the service writes.
    std::vector<std::filesystem::path> writablePaths;
};

// The installing side of the operating system's service manager. Error results are errno
// values (0 for success), as the installer's messages print them.
class ServiceInstaller {
  public:
    virtual ~ServiceInstaller() = default;

    // Opens the manager, with the right to create services when `create` is set.
    virtual int Open(bool create) = 0;
    // Creates the service with automatic start; fails when it exists already.
    virtual int Create(const ServiceDefinition& definition) = 0;
    // Opens an installed service for stopping, querying and deleting.
    virtual int OpenService(std::string_view name) = 0;
    // Sends the stop control; false when the manager refuses it (the service is not running).
    virtual bool Stop(std::string_view name) = 0;
    // The service's state (service_state::...); nothing when it cannot be queried.
    virtual std::optional<std::uint32_t> QueryState(std::string_view name) = 0;
    virtual int Delete(std::string_view name) = 0;
};

}  // namespace pellan
