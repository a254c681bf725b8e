#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/tls/TestPki.h"

namespace pellan::testtls {

// What the server answers to each request.
struct TestResponse {
    // The whole HTTP response as written: status line, header lines, blank line, body.
    std::string bytes;
    // Waits this long after reading the request before answering. The wait ends early when the
    // client goes away or the server stops.
    std::chrono::milliseconds delay{0};
    // Keeps the connection open this long after answering (same early ends).
    std::chrono::milliseconds holdOpen{0};
};

// An HTTP/1.1 response with Content-Length set to the body's size, after the given header lines
// ("Name: value", without line ends).
std::string HttpResponse(int status, std::string_view reason,
                         const std::vector<std::string>& headerLines, std::string_view body);

// One request as the server read it.
struct ReceivedRequest {
    std::string method;
    std::string target;
    // Header lines in order, split at the first colon; values without leading spaces.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header with this name (compared without regard to case).
    std::optional<std::string> Header(std::string_view name) const;
    // How many headers have this name (compared without regard to case).
    std::size_t HeaderCount(std::string_view name) const;
};

// An HTTPS server on 127.0.0.1 with an ephemeral port, run on a thread of its own, for tests of
// clients. It serves one connection at a time: reads one request (head and Content-Length body),
// records it, sends the current response and closes the connection. Never reaches beyond the
// loopback interface.
class TlsTestServer {
  public:
    // Throws std::runtime_error when the socket or TLS context cannot be set up.
    explicit TlsTestServer(const ServerIdentity& identity);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // "https://127.0.0.1:<port><path>".
    std::string Url(std::string_view path = "/") const;

    // The response for every following request (an empty JSON object until set).
    void SetResponse(TestResponse response);
    std::vector<ReceivedRequest> Requests() const;
    // True once count requests have been read, false when timeout passes first.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Connections whose TLS handshake failed (the client refused the server, for example).
    std::size_t FailedHandshakes() const;

  private:
    void Run();
    void Serve(int client);
    // False when the stop pipe fired; true when time ran out or the client became readable.
    bool WaitQuietly(int client, std::chrono::milliseconds duration) const;

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TestResponse response_;
    std::vector<ReceivedRequest> requests_;
    std::size_t failedHandshakes_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
std::uint16_t UnusedLoopbackPort();

}  // namespace pellan::testtls
