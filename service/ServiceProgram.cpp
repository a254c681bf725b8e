#include "service/ServiceProgram.h"

#include <cstdio>

#include "platform/HostService.h"
#include "platform/SettingsStore.h"
#include "platform/SyslogEventLog.h"
#include "platform/SystemdServiceManager.h"
#include "platform/SystemdUnitInstaller.h"
#include "service/CommandLine.h"
#include "service/EngineStart.h"
#include "service/Installation.h"
#include "service/PellanService.h"

namespace pellan {
namespace {

int RunAsService() {
    SystemdServiceManager manager;
    SyslogEventLog log;
    PellanService service(manager, log, StartEngineOnce);
    if (const int error = ServiceBase::Run(service); error != 0) {
        std::printf("Service failed to run w/err %lu \n", static_cast<unsigned long>(error));
    }
    return 0;
}

}  // namespace

int ServiceProgramMain(int argc, char** argv) {
    const CommandAction action = ParseCommandLine(argc, argv);
    if (action == CommandAction::Nothing) {
        return 0;
    }
    if (action == CommandAction::RunService) {
        PrintUsage(stdout);
        // The service may run for days; what it printed should not wait for its end.
        std::fflush(stdout);
        return RunAsService();
    }
    SettingsStore settings;
    SystemdUnitInstaller installer(UnitDirectory(), SystemdUnitInstaller::SystemdRuns());
    InstallContext context{.installer = installer, .settings = settings};
    if (action == CommandAction::Install) {
        InstallService(context);
    } else {
        UninstallService(context);
    }
    return 0;
}

}  // namespace pellan
