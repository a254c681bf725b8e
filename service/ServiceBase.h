#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventLog.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceStatus.h"

namespace pellan {

// Raised by a service's handlers to fail with a system error code, which the state reports
// carry as the exit code; anything else raised counts as a failure without a code.
class ServiceErrorCode {
  public:
    explicit ServiceErrorCode(std::uint32_t code) noexcept : code_(code) {}
    std::uint32_t code() const noexcept { return code_; }

  private:
    std::uint32_t code_;
};

// A service run by the service manager: the status record with its check points, the start,
// stop, pause, continue and shutdown sequences around the handlers that a concrete service
// overrides, and the event-log entries that report their failures.
class ServiceBase {
  public:
    // The longest error entry, in characters, terminator included.
    static constexpr std::size_t kErrorEntryCapacity = 260;

    ServiceBase(std::string name, ServiceManager& manager, EventLog& log);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    // Publishes the service and hands the process to the manager's dispatcher until the service
    // has stopped. 0, or the system error code when the dispatcher could not start.
    static int Run(ServiceBase& service);

    // The sequences; each reports its states and logs what failed.
    void Start(int argc, char** argv);
    void Stop();
    void Pause();
    void Continue();
    void Shutdown();

    void WriteEventLogEntry(std::string_view message, EventType type);
    // "<operation> failed w/err 0x%08lx", cut to kErrorEntryCapacity - 1 characters.
    void WriteErrorLogEntry(std::string_view operation, std::uint32_t code);

    const std::string& name() const noexcept { return name_; }
    ServiceStatus status() const;
    // Every status reported so far, in order.
    std::vector<ServiceStatus> reports() const;

  protected:
    virtual void OnStart(int argc, char** argv);
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();

    // Pending states carry the next check point, RUNNING and STOPPED carry 0.
    void SetServiceState(std::uint32_t state, std::uint32_t exitCode = 0,
                         std::uint32_t waitHint = 0);

  private:
    static void ServiceMain(int argc, char** argv);
    static void ServiceControlHandler(std::uint32_t control);

    // Runs a handler between a pending and a final state; on failure logs and goes back.
    template <typename Handler>
    void Transition(std::uint32_t pending, Handler&& handler, std::uint32_t done,
                    std::uint32_t fallback, std::string_view operation, std::string_view failure);

    static std::atomic<ServiceBase*> instance_;

    const std::string name_;
    ServiceManager& manager_;
    EventLog& log_;
    mutable std::mutex statusLock_;
    ServiceStatus status_;
    std::uint32_t checkPoint_ = 1;
    std::vector<ServiceStatus> reports_;
};

}  // namespace pellan
