#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLog.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceStatus.h"

namespace pellan::testing {

// A service manager that runs the main function on a thread of its own, then delivers the
// controls the test queued, on the dispatcher's thread, as the real one would: none once the
// service has stopped.
class FakeServiceManager final : public ServiceManager {
  public:
    std::vector<std::uint32_t> controls;  // delivered after the main function has ended
    bool refuseHandler = false;

    int RunDispatcher(const std::string& serviceName, ServiceMainFunction main) override {
        std::string argument = serviceName;
        char* arguments[] = {argument.data(), nullptr};
        std::thread([&] { main(1, arguments); }).join();
        for (const std::uint32_t control : controls) {
            if (handler_ != nullptr && LastState() != service_state::Stopped) {
                handler_(control);
            }
        }
        return 0;
    }
    bool RegisterControlHandler(const std::string&, ServiceControlHandler handler) override {
        if (refuseHandler) {
            return false;
        }
        handler_ = handler;
        return true;
    }
    bool SetStatus(const ServiceStatus& status) override {
        std::lock_guard guard(lock_);
        statuses_.push_back(status);
        return true;
    }
    std::vector<ServiceStatus> statuses() const {
        std::lock_guard guard(lock_);
        return statuses_;
    }

  private:
    std::uint32_t LastState() const {
        std::lock_guard guard(lock_);
        return statuses_.empty() ? 0 : statuses_.back().currentState;
    }

    ServiceControlHandler handler_ = nullptr;
    mutable std::mutex lock_;
    std::vector<ServiceStatus> statuses_;
};

// Event entries kept in memory.
class MemoryEventLog final : public EventLog {
  public:
    struct Entry {
        EventType type;
        std::string serviceName;
        std::string message;
        bool operator==(const Entry&) const = default;
    };

    friend void PrintTo(const Entry& entry, std::ostream* out) {
        *out << (entry.type == EventType::Error ? "error" : "information") << " \""
             << entry.serviceName << "\" \"" << entry.message << "\"";
    }

    void Report(EventType type, std::string_view serviceName,
                std::string_view message) noexcept override {
        std::lock_guard guard(lock_);
        entries_.push_back({type, std::string(serviceName), std::string(message)});
    }
    std::vector<Entry> entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

// The state and check point of each report, the parts the sequences are about.
struct StateReport {
    std::uint32_t state;
    std::uint32_t checkPoint;
    std::uint32_t exitCode = 0;
    bool operator==(const StateReport&) const = default;
};

inline std::vector<StateReport> StatesOf(const std::vector<ServiceStatus>& statuses) {
    std::vector<StateReport> states;
    for (const ServiceStatus& status : statuses) {
        states.push_back({status.currentState, status.checkPoint, status.win32ExitCode});
    }
    return states;
}

inline void PrintTo(const StateReport& report, std::ostream* out) {
    *out << "{state " << report.state << ", check point " << report.checkPoint << ", exit "
         << report.exitCode << "}";
}

}  // namespace pellan::testing
