// pellan-devhost: the host service for a development run. Browsers on this machine reach the
// service through it over HTTP on the loopback address; it also serves the demo page.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HostService.h"
#include "tools/devhost/DevEnvironment.h"
#include "tools/devhost/DevHost.h"

namespace {

using pellan::devhost::DevHost;

constexpr const char* kUsage =
    "usage: pellan-devhost [--port N] [--socket PATH] [--web FOLDER]\n"
    "  --port N       HTTP port on 127.0.0.1 (default 8731)\n"
    "  --socket PATH  the host socket the service connects to (default ./var/run/obrexa.sock)\n"
    "  --web FOLDER   the demo page and client files (default: the checkout's web folder)\n"
    "The unit and settings folders come from QUOLM_UNIT_DIR and QUOLM_REGISTRY.\n";

// Any unknown flag, missing value or bad port gives nullopt, which main turns into the usage text
// and exit code 2. Request logging is always on for this tool.
std::optional<DevHost::Options> ParseArguments(int argc, char** argv) {
    DevHost::Options options{
        .socketPath = "var/run/obrexa.sock",
        .webFolder = PELLAN_DEVHOST_WEB_FOLDER,
        .port = DevHost::kDefaultPort,
        .replyWait = DevHost::kReplyWait,
        .logRequests = true,
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Every flag takes a value, so a flag in last place is an error; "--port" on its own fails
        // here.
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        if (flag == "--port") {
            int port = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), port);
            // The whole value must parse as a number from 1 to 65535. "80x" stops before its end
            // and "0" is out of range, so both are refused, and port 0 cannot be chosen from the
            // command line.
            if (error != std::errc() || end != value.data() + value.size() || port < 1 ||
                port > 65535) {
                return std::nullopt;
            }
            options.port = port;
        } else if (flag == "--socket") {
            options.socketPath = value;
        } else if (flag == "--web") {
            options.webFolder = value;
        } else {
            return std::nullopt;
        }
    }
    // The service runs in a folder of its own choosing: it must get a path that holds there.
    options.socketPath = std::filesystem::absolute(options.socketPath);
    // The socket path is already absolute here, whatever folder the tool was started in.
    return options;
}

}  // namespace

// Exit codes: 2 for bad arguments, 1 for a setup failure or an exception, 0 after a stop by
// signal.
int main(int argc, char** argv) {
    const auto options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Blocked before any thread starts, so that only the wait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        // The host is built before the unit and the settings are written, so a socket or port
        // failure raises before anything is published.
        DevHost host(*options);
        pellan::devhost::WriteHostUnit(pellan::UnitDirectory(),
                                       pellan::devhost::CurrentAccountName());
        // A settings store that cannot be written ends the run with exit 1 before serving starts.
        if (!pellan::devhost::PublishEndpoint(options->socketPath)) {
            std::cerr << "pellan-devhost: cannot write the settings store\n";
            return 1;
        }
        host.Start();
        std::cout << "pellan-devhost: http://" << DevHost::kLoopback << ":" << host.Port()
                  << "/ (host socket " << options->socketPath.string() << ")" << std::endl;
        int received = 0;
        // The stop signals are blocked, so instead of ending the process they wake this wait, and
        // Stop then shuts the host down in order.
        sigwait(&stopSignals, &received);
        host.Stop();
    } catch (const std::exception& error) {
        std::cerr << "pellan-devhost: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
