#include "service/ServiceProgram.h"

#include <openssl/crypto.h>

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
    // Request workers are detached and may still be inside OpenSSL when the process ends; its
    // exit-time clean-up would free the generators and thread state under their feet. The
    // operating system reclaims everything at exit anyway. This must be OpenSSL's first use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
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
