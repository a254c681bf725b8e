#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tools/devhost/TestHost.h"

namespace httplib {
class Server;
}

namespace pellan::devhost {

// The development host: the host side of the message protocol on a Unix socket, and an HTTP
// server on the loopback address that forwards browser requests for the service over it and
// serves the demo page.
class DevHost {
  public:
    // The service answers every request at once except "sendrequest", which may take up to the
    // longest transport time-out (two minutes); past that, with some slack, nothing is coming.
    static constexpr auto kReplyWait = std::chrono::seconds(130);
    static constexpr int kDefaultPort = 8731;
    // The only address served: the page's service must not be reachable from other machines.
    static constexpr const char* kLoopback = "127.0.0.1";

    struct Options {
        std::filesystem::path socketPath;
        std::filesystem::path webFolder;
        int port = kDefaultPort;  // 0 picks a free port
        std::chrono::milliseconds replyWait = kReplyWait;
        // One line per request on standard output: method, path, status. Never headers or
        // bodies, which carry tokens and values.
        bool logRequests = false;
    };

    // Listens on the socket and binds the port; raises when either cannot be had.
    explicit DevHost(Options options);
    ~DevHost();

    DevHost(const DevHost&) = delete;
    DevHost& operator=(const DevHost&) = delete;

    int Port() const noexcept { return port_; }
    TestHost& Link() noexcept { return link_; }

    // Serves HTTP on a thread of its own until Stop.
    void Start();
    // Ends waiting requests, stops serving and joins the thread; safe to call twice.
    void Stop();

  private:
    void InstallRoutes();

    Options options_;
    TestHost link_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<std::uint32_t> nextRequestId_{1};
    std::thread serving_;
};

}  // namespace pellan::devhost
