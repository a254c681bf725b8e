#pragma once

#include <cstdint>
#include <string>

#include "platform/ServiceStatus.h"

namespace pellan {

// The service's main function: runs on a thread of the manager's, with the service's arguments.
using ServiceMainFunction = void (*)(int argc, char** argv);
// Receives the controls the manager delivers (service_control::...).
using ServiceControlHandler = void (*)(std::uint32_t control);

// The running side of the operating system's service manager: the dispatcher that starts the
// service's main function and delivers controls to it, and the status reports.
class ServiceManager {
  public:
    virtual ~ServiceManager() = default;

    // Runs `main` on a thread of its own and delivers controls to the handler it registers, on
    // the calling thread; returns once the service has reported that it stopped. 0 then, or the
    // system error code when the dispatcher could not start at all.
    virtual int RunDispatcher(const std::string& serviceName, ServiceMainFunction main) = 0;
    // False when controls cannot be delivered; the service can then report nothing.
    virtual bool RegisterControlHandler(const std::string& serviceName,
                                        ServiceControlHandler handler) = 0;
    virtual bool SetStatus(const ServiceStatus& status) = 0;
};

}  // namespace pellan
