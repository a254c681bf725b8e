/*
 * Runs a service under systemd. The dispatcher starts the service main on a thread of its own and
 * turns SIGTERM and SIGINT into the stop control, and status reports go to systemd as notify
 * messages. lock_ guards the handler and the last reported state: service threads write them
 * through RegisterControlHandler and SetStatus while the dispatcher thread reads them. A stop is
 * held back until the service main has returned. It is then delivered only when the last reported
 * state is running or paused, and the dispatcher returns once that state is stopped or no handler
 * is registered.
 */
#include "platform/SystemdServiceManager.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace pellan {
namespace {

bool Runs(std::uint32_t state) {
    return state == service_state::Running || state == service_state::Paused;
}

// Reads whatever the descriptor holds; both kinds used here are drained by one read.
void Drain(int fd) {
    // One signalfd_siginfo is what a signalfd read needs. An eventfd read needs 8 bytes and resets
    // the counter to zero. Errors other than EINTR are ignored.
    std::uint8_t buffer[sizeof(signalfd_siginfo)];
    while (::read(fd, buffer, sizeof buffer) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Running gives "READY=1\nSTATUS=running"; StartPending with checkPoint 3 gives "STATUS=starting
// (check point 3)"; Stopped with exit code 0 gives "STATUS=stopped (exit code 0)".
std::string NotifyMessage(const ServiceStatus& status) {
    std::string message;
    if (status.currentState == service_state::Running) {
        message += "READY=1\n";
    } else if (status.currentState == service_state::StopPending) {
        message += "STOPPING=1\n";
    }
    message += "STATUS=";
    message += ServiceStateName(status.currentState);
    if (status.checkPoint != 0) {
        message += " (check point " + std::to_string(status.checkPoint) + ")";
    }
    if (status.currentState == service_state::Stopped) {
        message += " (exit code " + std::to_string(status.win32ExitCode) + ")";
    }
    return message;
}

int SystemdServiceManager::RunDispatcher(const std::string& serviceName, ServiceMainFunction main) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread of the service exists, so every thread inherits the mask and
    // only the signal descriptor below ever sees these signals. They stay blocked afterwards:
    // a late SIGTERM must not kill the process while it tears down.
    if (const int error = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); error != 0) {
        return error;
    }
    UniqueFd signals(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!signals.valid()) {
        return errno;
    }
    UniqueFd mainEnded(eventfd(0, EFD_CLOEXEC));
    if (!mainEnded.valid()) {
        return errno;
    }

    std::string argument = serviceName;
    // The service main gets argc 1 and argv {service name, null}.
    std::vector<char*> arguments = {argument.data(), nullptr};
    std::thread serviceMain;
    try {
        // The thread uses locals by reference, and the join below keeps them alive until it ends.
        // The eventfd write after main returns is what wakes the poll.
        serviceMain = std::thread([&] {
            main(1, arguments.data());
            const std::uint64_t one = 1;
            while (::write(mainEnded.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error& error) {
        // Results before this point are the pthread_sigmask error, errno or the thread creation
        // error; 0 means the loop ran to its end.
        return error.code().value();
    }

    bool ended = false;
    bool stopRequested = false;
    for (;;) {
        // Until main has returned, signals only set stopRequested. After that, a stop in any other
        // state than running or paused, such as stop pending, is dropped.
        if (ended) {
            const std::uint32_t state = LastState();
            if (state == service_state::Stopped || Handler() == nullptr) {
                break;
            }
            if (stopRequested) {
                stopRequested = false;
                if (Runs(state)) {
                    // Handler() returns the handler by value, so it runs with lock_ released and
                    // may itself call SetStatus. Continuing rechecks the state, so a handler that
                    // reports stopped before it returns ends the loop at once.
                    Handler()(service_control::Stop);
                }
                continue;
            }
        }
        pollfd waits[] = {{signals.get(), POLLIN, 0}, {mainEnded.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Out of kernel memory: wait and try again rather than spin.
            ::sleep(1);
            continue;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            Drain(signals.get());
            stopRequested = true;
        }
        if ((waits[1].revents & POLLIN) != 0) {
            Drain(mainEnded.get());
            ended = true;
        }
    }
    serviceMain.join();
    return 0;
}

bool SystemdServiceManager::RegisterControlHandler(const std::string&,
                                                   ServiceControlHandler handler) {
    std::lock_guard guard(lock_);
    // The service name is not used; a null handler is stored as well but reports false.
    handler_ = handler;
    return handler != nullptr;
}

bool SystemdServiceManager::SetStatus(const ServiceStatus& status) {
    {
        std::lock_guard guard(lock_);
        // The state is stored before notifying, so the dispatcher sees it even when sd_notify
        // fails.
        state_ = status.currentState;
    }
    // Without NOTIFY_SOCKET (not run by systemd) this sends nothing and succeeds.
    return sd_notify(0, NotifyMessage(status).c_str()) >= 0;
}

std::uint32_t SystemdServiceManager::LastState() const {
    std::lock_guard guard(lock_);
    return state_;
}

ServiceControlHandler SystemdServiceManager::Handler() const {
    std::lock_guard guard(lock_);
    return handler_;
}

}  // namespace pellan
