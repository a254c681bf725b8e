/*
 * Runs a small HTTPS server for client tests. The constructor builds an OpenSSL server context
 * from the given certificate and key, binds a loopback listener on a port the kernel picks, and
 * starts Run on a thread of its own. Run polls the listener and the read end of a stop pipe, and
 * serves each accepted connection to the end before it accepts the next. Serve does the handshake
 * and reads one request through ReadRequest and ParseHead. It then records the request and copies
 * the current response under mutex_, and writes that response after any delay. The destructor puts
 * a byte into the stop pipe, which wakes Run and any WaitQuietly, then joins the thread and closes
 * the descriptors.
 */
#include "tests/support/tls/TlsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace pellan::testtls {
namespace {

// Turns a failed setup step into a std::runtime_error that names the step, so the constructor
// stops at the first failure.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test TLS server: ") + what);
    }
}

// Sizes are compared first, so strncasecmp never reads past the shorter name: "content-length"
// matches "Content-Length", but "Content-Len" does not.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// Expects the head up to and including the last header's CRLF, without the blank line. The request
// line splits at its first two spaces, so "GET /a HTTP/1.1" gives method "GET" and target "/a".
ReceivedRequest ParseHead(std::string_view head) {
    ReceivedRequest request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    // Each pass takes the text from just after the previous CRLF up to the next one. The final
    // pass runs with lineEnd at npos, where substr takes the rest of the head. Empty lines and
    // lines without a colon are skipped and do not end the loop.
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) {
            continue;
        }
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(Trim(line.substr(colon + 1))));
    }
    return request;
}

// Reads one request; false when the client closed or sent something unreadable.
bool ReadRequest(SSL* ssl, ReceivedRequest& request) {
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    // The whole buffer is searched again after each read, so a CRLFCRLF split across two TLS reads
    // is still found.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    // Passing headEnd + 2 keeps the final header's CRLF, so ParseHead sees every header line
    // ended.
    request = ParseHead(std::string_view(data).substr(0, headEnd + 2));
    // A missing Content-Length reads as "0". Text that strtoull cannot parse also gives zero, so
    // such requests are taken to have no body.
    const std::size_t length =
        std::strtoull(request.Header("Content-Length").value_or("0").c_str(), nullptr, 10);
    // Bytes already read past the blank line are the start of the body. Reading goes on until at
    // least the stated length has arrived.
    std::string body = data.substr(headEnd + 4);
    while (body.size() < length) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        body.append(buffer, static_cast<std::size_t>(got));
    }
    request.body = std::move(body);
    return true;
}

// SSL_write may accept fewer bytes than offered, so the rest is sent again. An error or a closed
// connection stops the loop without any report.
void WriteAll(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        const int written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

// Content-Length is always added after the caller's lines and taken from the body's size. For
// example, the body "{}" gives "Content-Length: 2" and then the blank line.
std::string HttpResponse(int status, std::string_view reason,
                         const std::vector<std::string>& headerLines, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const std::string& line : headerLines) {
        text += line + "\r\n";
    }
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    return text;
}

// Returns a copy of the first match only. HeaderCount tells whether the name appeared more than
// once.
std::optional<std::string> ReceivedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t ReceivedRequest::HeaderCount(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& header : headers) {
        count += SameName(header.first, name) ? 1 : 0;
    }
    return count;
}

// The default response is a 200 with an empty JSON object, so requests that arrive before
// SetResponse still get a complete answer.
TlsTestServer::TlsTestServer(const ServerIdentity& identity)
    : context_(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free),
      response_{HttpResponse(200, "OK", {"Content-Type: application/json"}, "{}")} {
    // A client that hangs up mid-answer must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    Check(context_ != nullptr, "SSL_CTX_new");
    Check(SSL_CTX_use_certificate(context_.get(), identity.certificate.get()) == 1, "certificate");
    Check(SSL_CTX_use_PrivateKey(context_.get(), identity.key.get()) == 1, "private key");

    // Binding port 0 on the loopback address lets the kernel pick a free port. getsockname then
    // reads back which one, and port_ keeps it for Url.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(listener_ >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    Check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Check(::listen(listener_, 8) == 0, "listen");
    socklen_t length = sizeof address;
    Check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "getsockname");
    port_ = ntohs(address.sin_port);
    // The pipe must exist before the thread starts, because Run polls its read end on the very
    // first pass.
    Check(::pipe2(stopPipe_, O_CLOEXEC) == 0, "pipe");
    // Started last, so Run only ever sees a context, listener and pipe that are fully set up.
    thread_ = std::thread(&TlsTestServer::Run, this);
}

// The stop byte is never read, so the read end stays readable. Every later poll in Run or
// WaitQuietly then wakes at once, which is how a connection in its delay or hold ends early.
TlsTestServer::~TlsTestServer() {
    const char stop = 's';
    (void)!::write(stopPipe_[1], &stop, 1);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string TlsTestServer::Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TlsTestServer::SetResponse(TestResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = std::move(response);
}

std::vector<ReceivedRequest> TlsTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// changed_ is notified by Serve after each recorded request. The predicate is checked under the
// mutex first, so requests already recorded count at once.
bool TlsTestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t TlsTestServer::FailedHandshakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedHandshakes_;
}

// Poll blocks with no time limit. A failed poll, for instance one interrupted by a signal, is
// simply tried again.
void TlsTestServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The stop pipe is checked before the listener, so a pending connection is left unaccepted
        // once stop is requested.
        if (fds[1].revents != 0) {
            return;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            Serve(client);
            ::close(client);
        }
    }
}

// The poll ends on the first of three events: time running out, the client becoming readable (data
// or hangup), or the stop byte. Only the stop case returns false.
bool TlsTestServer::WaitQuietly(int client, std::chrono::milliseconds duration) const {
    if (duration.count() <= 0) {
        return true;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(duration.count()));
    return fds[1].revents == 0;
}

void TlsTestServer::Serve(int client) {
    // A client that stalls must not hold the server thread forever.
    timeval limit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The SSL object is freed on every return path. Run closes the client descriptor after Serve
    // returns.
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context_.get()), &SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), client) != 1) {
        return;
    }
    // A failed handshake is counted for FailedHandshakes, and nothing more is read from that
    // connection.
    if (SSL_accept(ssl.get()) != 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failedHandshakes_;
        changed_.notify_all();
        return;
    }
    ReceivedRequest request;
    // A connection that closes or breaks before a full request arrives is neither recorded nor
    // answered.
    if (!ReadRequest(ssl.get(), request)) {
        return;
    }
    TestResponse response;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(request));
        // The response is copied under the same lock that records the request, so a concurrent
        // SetResponse applies wholly before or wholly after this request.
        response = response_;
        changed_.notify_all();
    }
    // If stop fires during the delay, the connection is dropped without an answer.
    if (!WaitQuietly(client, response.delay)) {
        return;
    }
    WriteAll(ssl.get(), response.bytes);
    // close_notify is sent only when the hold ended without a stop; in either case Run closes the
    // socket afterwards.
    if (WaitQuietly(client, response.holdOpen)) {
        SSL_shutdown(ssl.get());
    }
}

// Binds a throwaway socket to port 0 on loopback so the kernel picks a port, reads the number
// back, and closes the socket, so nothing is listening there on return.
std::uint16_t UnusedLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(probe >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(probe);
    // The probe is closed before Check can throw, so a failed bind or getsockname leaves no
    // descriptor open.
    Check(bound, "bind");
    return ntohs(address.sin_port);
}

}  // namespace pellan::testtls
