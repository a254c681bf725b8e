#pragma once

#include <atomic>
#include <functional>

#include "frontend/FrontEnd.h"
#include "hostlink/binding/CpInterface.h"
#include "service/ServiceBase.h"

namespace pellan {

inline constexpr const char* kServiceName = "QuolmPellanService";
inline constexpr const char* kServiceDisplayName = "Quolm(R) Pellan Service";
inline constexpr const char* kServiceDescription = "Quolm(R) Pellan Capability Servicer";

// The Pellan service: its start brings up the engine and the host link, whose requests reach
// the front end; its stop takes the host link down and stops the front end. The engine stays.
class PellanService final : public ServiceBase {
  public:
    // Starts the engine, or finds it started; false when it could not be started.
    using EngineStarter = std::function<bool()>;

    PellanService(ServiceManager& manager, EventLog& log, EngineStarter startEngine);
    ~PellanService() override;

    bool started() const noexcept { return started_; }
    CpInterface& cpInterface() noexcept { return cpInterface_; }

  protected:
    void OnStart(int argc, char** argv) override;
    void OnStop() override;

  private:
    const EngineStarter startEngine_;
    // Declared before the binding, so that the binding (and its reader thread) goes first.
    FrontEnd frontEnd_;
    CpInterface cpInterface_{&frontEnd_};
    std::atomic<bool> started_ = false;
};

}  // namespace pellan
