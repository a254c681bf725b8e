#include "service/PellanService.h"

#include <stdexcept>
#include <utility>

#include "hostlink/endpoint/CpTypes.h"

namespace pellan {

PellanService::PellanService(ServiceManager& manager, EventLog& log, EngineStarter startEngine)
    : ServiceBase(kServiceName, manager, log), startEngine_(std::move(startEngine)) {}

PellanService::~PellanService() {
    cpInterface_.Destroy();
    frontEnd_.SetService(nullptr);
}

void PellanService::OnStart(int, char**) {
    WriteEventLogEntry("Tarnex in OnStart", EventType::Information);
    if (!startEngine_()) {
        throw std::runtime_error("");
    }
    // The front end gets its way to the binding before the link exists: the reader thread may
    // connect at once, and a registration made before this would find no binding and be lost
    // until the next connection.
    frontEnd_.SetService(&cpInterface_);
    if (cpInterface_.Create() != Quolm::VESKA::Common::kCpOk) {
        frontEnd_.SetService(nullptr);
        // The host service not being installed ends up here too.
        throw std::runtime_error("");
    }
    started_ = true;
}

void PellanService::OnStop() {
    WriteEventLogEntry("Tarnex in OnStop", EventType::Information);
    cpInterface_.Destroy();
    frontEnd_.Stop();
}

}  // namespace pellan
