/*
 * Base for a service driven by a ServiceManager. Run publishes the object in the static instance_
 * and blocks in the manager's dispatcher. The dispatcher calls ServiceMain, which registers the
 * control handler and starts the service. Control codes lead to Stop, Pause, Continue or Shutdown.
 * Each of these wraps a virtual On* hook between a pending state and a final state, and logs
 * exceptions and falls back to a safe state. Every change goes through SetServiceState, which
 * updates the status under a lock, records a copy in reports_, and then tells the manager.
 */
#include "service/ServiceBase.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pellan {

std::atomic<ServiceBase*> ServiceBase::instance_{nullptr};

ServiceBase::ServiceBase(std::string name, ServiceManager& manager, EventLog& log)
    : name_(std::move(name)), manager_(manager), log_(log) {
    status_.serviceType = kServiceOwnProcess;
    status_.currentState = service_state::StartPending;
    // Pause and continue are not offered.
    status_.controlsAccepted = accepted_control::Stop | accepted_control::Shutdown;
}

ServiceBase::~ServiceBase() {
    ServiceBase* self = this;
    // instance_ is cleared only while it still points here, so destroying another service leaves
    // the registered one in place.
    instance_.compare_exchange_strong(self, nullptr);
}

int ServiceBase::Run(ServiceBase& service) {
    // The static callbacks find the service only through instance_, so it must be set before the
    // dispatcher runs.
    instance_ = &service;
    const int result = service.manager_.RunDispatcher(service.name_, &ServiceBase::ServiceMain);
    instance_ = nullptr;
    return result;
}

void ServiceBase::ServiceMain(int argc, char** argv) {
    ServiceBase* service = instance_;
    if (service == nullptr) {
        return;
    }
    // A service the manager cannot control could never be stopped: it does not start.
    if (!service->manager_.RegisterControlHandler(service->name_,
                                                  &ServiceBase::ServiceControlHandler)) {
        return;
    }
    service->Start(argc, argv);
}

void ServiceBase::ServiceControlHandler(std::uint32_t control) {
    ServiceBase* service = instance_;
    if (service == nullptr) {
        return;
    }
    // Unknown codes are ignored. Pause and Continue are still dispatched, even though
    // controlsAccepted does not offer them.
    switch (control) {
        case service_control::Stop:
            service->Stop();
            break;
        case service_control::Pause:
            service->Pause();
            break;
        case service_control::Continue:
            service->Continue();
            break;
        case service_control::Shutdown:
            service->Shutdown();
            break;
        default:
            break;
    }
}

void ServiceBase::Start(int argc, char** argv) {
    try {
        SetServiceState(service_state::StartPending);
        OnStart(argc, argv);
        SetServiceState(service_state::Running);
    } catch (const ServiceErrorCode& error) {
        WriteErrorLogEntry("Service Start", error.code());
        SetServiceState(service_state::Stopped, error.code());
    } catch (...) {
        WriteEventLogEntry("Service failed to start.", EventType::Error);
        SetServiceState(service_state::Stopped);
    }
}

template <typename Handler>
void ServiceBase::Transition(std::uint32_t pending, Handler&& handler, std::uint32_t done,
                             std::uint32_t fallback, std::string_view operation,
                             std::string_view failure) {
    try {
        SetServiceState(pending);
        handler();
        SetServiceState(done);
    } catch (const ServiceErrorCode& error) {
        WriteErrorLogEntry(operation, error.code());
        SetServiceState(fallback);
    } catch (...) {
        WriteEventLogEntry(failure, EventType::Error);
        SetServiceState(fallback);
    }
}

void ServiceBase::Stop() {
    // The state is captured before Transition changes it, so a failed stop returns to the earlier
    // state, for example Running, rather than staying in StopPending.
    const std::uint32_t original = status().currentState;
    Transition(
        service_state::StopPending, [this] { OnStop(); }, service_state::Stopped, original,
        "Service Stop", "Service failed to stop.");
}

void ServiceBase::Pause() {
    Transition(
        service_state::PausePending, [this] { OnPause(); }, service_state::Paused,
        service_state::Running, "Service Pause", "Service failed to pause.");
}

void ServiceBase::Continue() {
    Transition(
        service_state::ContinuePending, [this] { OnContinue(); }, service_state::Running,
        service_state::Paused, "Service Continue", "Service failed to resume.");
}

// No pending state is reported here. On failure the state is left as it was, unlike Stop, which
// restores a fallback.
void ServiceBase::Shutdown() {
    try {
        OnShutdown();
        SetServiceState(service_state::Stopped);
    } catch (const ServiceErrorCode& error) {
        WriteErrorLogEntry("Service Shutdown", error.code());
    } catch (...) {
        WriteEventLogEntry("Service failed to shut down.", EventType::Error);
    }
}

// The default hooks do nothing, so an unoverridden pause or continue just passes through its
// pending state to the done state.
void ServiceBase::OnStart(int, char**) {}
void ServiceBase::OnStop() {}
void ServiceBase::OnPause() {}
void ServiceBase::OnContinue() {}
void ServiceBase::OnShutdown() {}

void ServiceBase::SetServiceState(std::uint32_t state, std::uint32_t exitCode,
                                  std::uint32_t waitHint) {
    ServiceStatus report;
    {
        std::lock_guard guard(statusLock_);
        status_.currentState = state;
        status_.win32ExitCode = exitCode;
        status_.waitHint = waitHint;
        // checkPoint_ is never reset. Successive pending reports therefore carry rising values,
        // such as n and n+1, while Running and Stopped always report 0.
        if (state == service_state::Running || state == service_state::Stopped) {
            status_.checkPoint = 0;
        } else {
            status_.checkPoint = checkPoint_++;
        }
        report = status_;
        reports_.push_back(report);
    }
    // The manager is called after the lock is released, with the copy taken under the lock.
    manager_.SetStatus(report);
}

void ServiceBase::WriteEventLogEntry(std::string_view message, EventType type) {
    log_.Report(type, name_, message);
}

void ServiceBase::WriteErrorLogEntry(std::string_view operation, std::uint32_t code) {
    // For example, "Service Start" with code 5 gives "Service Start failed w/err 0x00000005". The
    // precision cap keeps the operation text within the buffer size.
    char entry[kErrorEntryCapacity];
    // snprintf cuts a longer text and always terminates it.
    std::snprintf(entry, sizeof entry, "%.*s failed w/err 0x%08lx",
                  static_cast<int>(std::min<std::size_t>(operation.size(), sizeof entry)),
                  operation.data(), static_cast<unsigned long>(code));
    WriteEventLogEntry(entry, EventType::Error);
}

ServiceStatus ServiceBase::status() const {
    std::lock_guard guard(statusLock_);
    return status_;
}

// Returns a copy of every report, in the order SetServiceState made them.
std::vector<ServiceStatus> ServiceBase::reports() const {
    std::lock_guard guard(statusLock_);
    return reports_;
}

}  // namespace pellan
