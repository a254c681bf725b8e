#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/ServiceManager.h"
#include "platform/UniqueFd.h"

namespace pellan {

// The service manager on Linux is systemd, and the service runs in the foreground as its main
// process. The dispatcher blocks SIGTERM and SIGINT in every thread (it blocks them before it
// starts any) and waits for them on the calling thread, where each delivers the stop control.
// Status reports go to systemd through sd_notify when it supervises the process (NOTIFY_SOCKET):
// READY=1 with the running state, STOPPING=1 with the stop-pending state, and STATUS= with a
// text for every report.
//
// Like a service control manager, it delivers no control while the start is pending (a stop
// that arrives then is kept until the start has ended) and delivers stop only to a running or
// paused service.
class SystemdServiceManager final : public ServiceManager {
  public:
    int RunDispatcher(const std::string& serviceName, ServiceMainFunction main) override;
    bool RegisterControlHandler(const std::string& serviceName,
                                ServiceControlHandler handler) override;
    bool SetStatus(const ServiceStatus& status) override;

  private:
    std::uint32_t LastState() const;
    ServiceControlHandler Handler() const;

    mutable std::mutex lock_;
    ServiceControlHandler handler_ = nullptr;
    std::uint32_t state_ = 0;  // none reported yet
};

// The sd_notify message for one status report.
std::string NotifyMessage(const ServiceStatus& status);

}  // namespace pellan
