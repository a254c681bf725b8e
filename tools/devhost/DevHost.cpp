/*
 * Bridges browser HTTP requests to the service over the host message link. The constructor
 * prepares the socket folder, opens link_ on it, configures the httplib server and binds a
 * loopback port; Start then runs the server on serving_. Requests on the service paths pass
 * through the forward lambda. It checks route, method, registration and size limits, encodes the
 * request with a fresh id, and waits on link_.Exchange. Answer turns the decoded reply into the
 * HTTP response. Other GET paths at the root level are served from the web folder.
 */
#include "tools/devhost/DevHost.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "hostlink/codec/HostMessages.h"
#include "tools/devhost/HttpForwarding.h"
#include "tools/devhost/StaticFiles.h"

namespace pellan::devhost {

namespace hl = Quolm::VESKA::Common;

namespace {

// The address the forwarded requests come from; replies come back to it.
constexpr std::string_view kHostSource = "pellan-devhost";

// Idle browser connections each hold a server thread, and a "sendrequest" holds one for as long
// as its transfer runs, so a page needs more than the library's default of about eight.
constexpr std::size_t kServerThreads = 64;

// A request travels in one frame, whose length field has 32 bits.
constexpr std::uint64_t kMaxRequestMessage = std::numeric_limits<std::uint32_t>::max() - 1;
// The header block and the target are each capped at 65535 bytes; anything larger is refused with
// its own status before encoding.
constexpr std::size_t kMaxHeaderBlock = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kMaxTarget = std::numeric_limits<std::uint16_t>::max();

// 64 MiB caps the space reserved up front from a client's Content-Length; a body may still grow
// past it while it is read.
constexpr std::uint64_t kBodyReserveLimit = 64U << 20;

// How long Start waits for the server thread to report that it is running before returning anyway.
constexpr auto kStartWait = std::chrono::seconds(5);

// The socket's folder must be ours and writable by nobody else, or the service refuses it.
std::filesystem::path PreparedSocketPath(const std::filesystem::path& socketPath) {
    // create_directories also makes any missing parents; the ownership and mode checks below apply
    // only to the immediate folder.
    const std::filesystem::path folder = socketPath.parent_path();
    std::filesystem::create_directories(folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), folder.string());
    }
    if (info.st_uid != ::geteuid()) {
        throw std::runtime_error("the socket folder " + folder.string() +
                                 " belongs to another account");
    }
    // Only permission bits are compared, so a folder at 0700 or 0775 is reset to 0755. A failed
    // chmod raises with errno.
    if ((info.st_mode & 07777) != 0755 && ::chmod(folder.c_str(), 0755) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + folder.string());
    }
    return socketPath;
}

// Answers the host gives itself carry no body. They allow any origin so that a page can tell
// "service not connected" from a network failure.
void Refuse(httplib::Response& response, int status) {
    response.status = status;
    response.set_header("Access-Control-Allow-Origin", "*");
}

// Copies the header multimap in iteration order, so a repeated name stays as separate lines in the
// forwarded block.
std::vector<HeaderLine> HeaderLines(const httplib::Headers& headers) {
    std::vector<HeaderLine> lines;
    lines.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        lines.emplace_back(name, value);
    }
    return lines;
}

void ServeStatic(const std::filesystem::path& folder, const httplib::Request& request,
                 httplib::Response& response) {
    // A path that does not resolve and a file that cannot be read both give 404 with no body.
    const auto file = ResolveStaticFile(folder, request.path);
    const auto content = file ? ReadStaticFile(file->path) : std::nullopt;
    if (!content) {
        response.status = 404;
        return;
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(*content, std::string(file->contentType));
}

// Copies the reply's status, header lines and body into the response; the body is streamed
// from the reply message itself, which the response keeps alive.
void Answer(httplib::Response& response, hl::Message message) {
    hl::Response reply;
    try {
        // A reply that cannot be decoded becomes kStatusBadGateway, so no exception escapes into
        // the server thread.
        reply = hl::DecodeResponse(message);
    } catch (const hl::CodecError&) {
        Refuse(response, kStatusBadGateway);
        return;
    }
    response.status = HttpStatusForReply(reply.status);
    // A zero status has already been mapped to bad gateway by HttpStatusForReply; nothing else
    // from such a reply is used.
    if (reply.status == 0) {
        return;
    }
    std::string contentType;
    // Framing headers are dropped because the response's framing is set here from the body length.
    // Content-Type is held back so it can be passed to set_content_provider.
    for (auto& [name, value] : ParseHeaderBlock(reply.headerBlock)) {
        if (IsFramingHeader(name)) {
            continue;
        }
        if (SameHeaderName(name, "Content-Type")) {
            contentType = std::move(value);
            continue;
        }
        response.set_header(name, value);
    }
    // With no body, no content provider is installed, so Content-Type has to be set as a plain
    // header.
    if (reply.body.empty()) {
        if (!contentType.empty()) {
            response.set_header("Content-Type", contentType);
        }
        return;
    }
    // The body is a view into the message, so its offset is taken before the message moves into
    // shared storage. For example, a body starting 40 bytes in gives offset 40, and the provider
    // reads from kept->data() + 40 + from.
    const std::size_t offset = static_cast<std::size_t>(reply.body.data() - message.data());
    const std::size_t length = reply.body.size();
    // The shared pointer captured by the provider keeps the message alive after Answer returns,
    // for as long as httplib streams from it.
    auto kept = std::make_shared<hl::Message>(std::move(message));
    response.set_content_provider(
        length, contentType,
        [kept, offset](std::size_t from, std::size_t count, httplib::DataSink& sink) {
            return sink.write(reinterpret_cast<const char*>(kept->data() + offset + from), count);
        });
}

}  // namespace

DevHost::DevHost(Options options)
    : options_(std::move(options)),
      link_(PreparedSocketPath(options_.socketPath)),
      server_(std::make_unique<httplib::Server>()) {
    link_.KeepHistory(false);
    // Replaces the default task queue, so connections are served by kServerThreads pool threads.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // The payload limit equals the frame limit, so httplib rejects bodies that could never fit in
    // one message.
    server_->set_payload_max_length(kMaxRequestMessage);
    InstallRoutes();
    if (options_.logRequests) {
        server_->set_logger([](const httplib::Request& request, const httplib::Response& response) {
            const std::string line =
                request.method + " " + request.path + " " + std::to_string(response.status) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        });
    }
    // Port 0 asks for any free port and returns it. A fixed port yields itself on success or -1 on
    // failure, so the check port_ <= 0 covers both failures.
    port_ = options_.port == 0
                ? server_->bind_to_any_port(kLoopback)
                : (server_->bind_to_port(kLoopback, options_.port) ? options_.port : -1);
    if (port_ <= 0) {
        throw std::runtime_error("cannot listen on " + std::string(kLoopback) + ":" +
                                 std::to_string(options_.port));
    }
}

DevHost::~DevHost() {
    Stop();
}

// A second Start while the thread exists does nothing.
void DevHost::Start() {
    if (serving_.joinable()) {
        return;
    }
    serving_ = std::thread([this] { server_->listen_after_bind(); });
    // Stop can end the server only once it runs.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    // Checks every millisecond for up to kStartWait. If the time runs out, Start returns without
    // raising.
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waiting exchanges end first so request threads blocked on link_ can return. The server is
// stopped and joined only if Start created the thread.
void DevHost::Stop() {
    link_.StopExchanges();
    if (serving_.joinable()) {
        server_->stop();
        serving_.join();
    }
}

void DevHost::InstallRoutes() {
    const auto forward = [this](const httplib::Request& request, httplib::Response& response,
                                std::span<const std::uint8_t> body) {
        // The query string is cut before routing, so a path with "?x=1" routes like the bare path,
        // and the size check uses the cut length.
        const std::string_view target = TargetPath(request.target);
        const auto route = RouteFor(target);
        const auto method = MethodCodeFor(request.method);
        // An unknown path gives 404 whatever the method. A known path with an unknown method is
        // refused next. A service not registered at the route's address is refused before any
        // header work.
        if (!route) {
            response.status = 404;
            return;
        }
        if (!method) {
            Refuse(response, kStatusMethodNotAllowed);
            return;
        }
        if (!link_.IsRegistered(route->address)) {
            Refuse(response, kStatusUnavailable);
            return;
        }
        const std::string headerBlock = BuildHeaderBlock(HeaderLines(request.headers));
        if (headerBlock.size() > kMaxHeaderBlock) {
            Refuse(response, kStatusHeadersTooLarge);
            return;
        }
        if (target.size() > kMaxTarget) {
            Refuse(response, kStatusUriTooLong);
            return;
        }
        // fetch_add hands each concurrent server thread a distinct id for its request.
        const hl::Request forwarded{
            .addresses = {.destination = route->address, .source = kHostSource},
            .requestId = nextRequestId_.fetch_add(1),
            .methodCode = *method,
            .headerBlock = headerBlock,
            .target = target,
            .body = body,
        };
        // The whole encoded message, not just the body, must fit within the frame limit.
        if (hl::EncodedSize(forwarded) > kMaxRequestMessage) {
            Refuse(response, kStatusTooLarge);
            return;
        }
        auto result = link_.Exchange(route->kind, forwarded, options_.replyWait);
        using Outcome = TestHost::ExchangeResult::Outcome;
        // NotSent and Stopped both mean no reply can come and answer unavailable. TimedOut means
        // replyWait passed, and answers gateway timeout.
        switch (result.outcome) {
            case Outcome::Replied:
                Answer(response, std::move(result.reply));
                return;
            case Outcome::TimedOut:
                Refuse(response, kStatusGatewayTimeout);
                return;
            case Outcome::NotSent:
            case Outcome::Stopped:
                Refuse(response, kStatusUnavailable);
                return;
        }
    };
    // Bodies are read into wiped storage rather than the library's own string.
    const auto withBody = [forward](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
        SecureVector<std::uint8_t> body;
        // A stated length is only a hint: the client may never send that much.
        body.reserve(std::min<std::uint64_t>(
            request.get_header_value<std::uint64_t>("Content-Length"), kBodyReserveLimit));
        // Chunks are appended in arrival order; returning true keeps the reader going to the end
        // of the body.
        reader([&](const char* data, std::size_t length) {
            body.insert(body.end(), data, data + length);
            return true;
        });
        forward(request, response, body);
    };
    const auto withoutBody = [forward](const httplib::Request& request,
                                       httplib::Response& response) {
        forward(request, response,
                std::span(reinterpret_cast<const std::uint8_t*>(request.body.data()),
                          request.body.size()));
    };
    // The second pattern is a regex that matches every path under the command prefix. Both
    // patterns get the same six methods, and GET and OPTIONS take their body from the library's
    // own string.
    const std::string patterns[] = {"/auth/quolm/security", "/quolm/security/.*"};
    for (const std::string& pattern : patterns) {
        server_->Post(pattern, withBody);
        server_->Put(pattern, withBody);
        server_->Patch(pattern, withBody);
        server_->Delete(pattern, withBody);
        server_->Options(pattern, withoutBody);
        server_->Get(pattern, withoutBody);
    }
    const auto serveStatic = [this](const httplib::Request& request, httplib::Response& response) {
        ServeStatic(options_.webFolder, request, response);
    };
    // Static files are served only for the root and for single-segment paths; deeper paths outside
    // the service patterns fall through to the server's not-found handling.
    server_->Get("/", serveStatic);
    server_->Get("/[^/]+", serveStatic);
}

}  // namespace pellan::devhost
