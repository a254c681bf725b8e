/*
 * Runs a DevHost against a fake service over a real link and drives it with HTTP clients. SetUp
 * builds a small web folder, starts the host, connects the link with FakeService as its handler,
 * waits until the handler has seen the connected state, and registers the authorization and
 * command addresses. FakeService answers each request from a thread of its own, choosing status,
 * headers and delay from the command segment. Its echo of what it received lets the tests check
 * both what the host forwarded and how it framed the reply. TearDown drops the link, joins the
 * answer threads and then stops the host.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/binding/CpInterface.h"
#include "tests/hostlink/support/LinkFixture.h"
#include "tools/devhost/DevHost.h"

namespace pellan::devhost {
namespace {

using Quolm::VESKA::Common::testing::LinkFixture;
using Quolm::VESKA::Common::testing::WaitUntil;
using namespace std::chrono_literals;

// The service's side of the link, answering by the command segment of the path:
//   /quolm/security/echo/...    200 with what it was handed
//   /quolm/security/zero/...    status 0 (the service had no answer to give)
//   /quolm/security/silent/...  no answer at all
//   /quolm/security/delay/<ms>  200 with the path as body, after <ms>
// Answers go out from threads of their own, as the real front end's do.
class FakeService : public RequestHandler {
  public:
    explicit FakeService(CpInterface& link) : link_(link) {}
    ~FakeService() override { Join(); }

    // The threads are moved out under the lock and joined without it, so a request arriving
    // meanwhile can still take the lock in Reply instead of waiting behind a join. Threads queued
    // after the swap are joined by the next call, at the latest the destructor's.
    void Join() {
        std::vector<std::thread> workers;
        {
            std::lock_guard guard(lock_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) {
            worker.join();
        }
    }

    // Records the link state and wakes WaitConnected; returning 0 accepts the change.
    std::int32_t OnStateChange(std::int32_t state) override {
        std::lock_guard guard(lock_);
        state_ = state;
        changed_.notify_all();
        return 0;
    }
    // True once a state of 1 has been recorded, as WaitUntil reports it; a false result fails
    // SetUp's assertion.
    bool WaitConnected() {
        return WaitUntil(lock_, changed_, [&] { return state_ == 1; });
    }

    std::int32_t OnAuthorizationRequest(std::uint32_t id, const std::string& method,
                                        const std::string& path, const std::string& headers,
                                        SecureBuffer& body) override {
        // Authorization requests are always answered 200 with the received header block, a bar and
        // the body, so the tests can split the echo at the first '|'.
        Reply(true, id, 200, method, path, headers + "|" + std::string(body.view()), 0ms);
        return 0;
    }

    std::int32_t OnCommandRequest(std::uint32_t id, const std::string& method,
                                  const std::string& path, const std::string& headers,
                                  SecureBuffer& body) override {
        // Strips the fixed "/quolm/security/" prefix; for example "/quolm/security/delay/480"
        // leaves "delay/480".
        const std::string command = path.substr(std::string("/quolm/security/").size());
        // Returning without calling Reply leaves the request unanswered, which the host turns into
        // 504 once replyWait has passed.
        if (command.starts_with("silent")) {
            return 0;
        }
        if (command.starts_with("zero")) {
            Reply(false, id, 0, method, path, "", 0ms);
        } else if (command.starts_with("delay/")) {
            int ms = 0;
            // Skips the six characters of "delay/"; for "delay/480" ms becomes 480, and text that
            // is not a number leaves ms at 0.
            std::from_chars(command.data() + 6, command.data() + command.size(), ms);
            Reply(false, id, 200, method, path, path, std::chrono::milliseconds(ms));
        } else {
            Reply(false, id, 200, method, path, headers + "|" + std::string(body.view()), 0ms);
        }
        return 0;
    }

  private:
    // The arguments are taken by value and captured by copy because the thread runs after the
    // handler call that supplied them has returned.
    void Reply(bool authorization, std::uint32_t id, std::uint32_t status, std::string method,
               std::string path, std::string body, std::chrono::milliseconds delay) {
        std::lock_guard guard(lock_);
        workers_.emplace_back([=, this] {
            std::this_thread::sleep_for(delay);
            // A status of 0 carries no headers. Any other status echoes the method and path, with
            // a Content-Length that matches no body; the first test expects the host to keep that
            // header out of its own framing.
            const std::string headers = status == 0 ? ""
                                                    : "Content-Type: application/json\r\n"
                                                      "Content-Length: 99999\r\n"
                                                      "X-Method: " +
                                                          method + "\r\nX-Path: " + path + "\r\n";
            const SecureBuffer reply = SecureBuffer::FromText(body);
            // The flag sends the answer back on the same kind of channel the request arrived on.
            if (authorization) {
                link_.SendAuthorizationResponse(id, status, headers, reply);
            } else {
                link_.SendCommandResponse(id, status, headers, reply);
            }
        });
    }

    CpInterface& link_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::int32_t state_ = 0;
    std::vector<std::thread> workers_;
};

class DevHostTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // Folder layout for the file-serving test: two servable files, a hidden one, a subfolder
        // holding a file, and a symlink to a file outside the folder.
        web_ = caseFolder_ / "web";
        std::filesystem::create_directories(web_ / "sub");
        Write(web_ / "index.html", "<p>demo</p>");
        Write(web_ / "client.js", "export {};");
        Write(web_ / ".hidden", "hidden");
        Write(web_ / "sub" / "inner.js", "inner");
        Write(caseFolder_ / "outside.txt", "outside");
        std::filesystem::create_symlink(caseFolder_ / "outside.txt", web_ / "link.txt");

        // Port 0 leaves the choice of port to the host, and Client reads it back through
        // host_->Port(). replyWait bounds how long an unanswered request waits before the host
        // answers it itself.
        host_ = std::make_unique<DevHost>(DevHost::Options{
            .socketPath = socketPath_, .webFolder = web_, .port = 0, .replyWait = 1500ms});
        // Started before the link is created, and the link is created before WaitConnected waits
        // on it.
        host_->Start();
        link_.SetHandler(&service_);
        ASSERT_EQ(link_.Create(), Quolm::VESKA::Common::kCpOk);
        // Registration is attempted only after the handler has seen the connected state.
        ASSERT_TRUE(service_.WaitConnected());
        ASSERT_EQ(link_.Register("auth/quolm/security"), 0);
        ASSERT_EQ(link_.Register("quolm/security"), 0);
    }

    // Dropping the link first stops new requests from reaching service_. Its answer threads are
    // joined before the host goes away.
    void TearDown() override {
        link_.Destroy();
        service_.Join();
        host_.reset();
        LinkFixture::TearDown();
    }

    static void Write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }

    // A ten-second read timeout lets slow answers, such as the 504 that comes after replyWait,
    // arrive before the client gives up.
    httplib::Client Client() const {
        httplib::Client client(DevHost::kLoopback, host_->Port());
        client.set_read_timeout(10, 0);
        return client;
    }

    std::filesystem::path web_;
    CpInterface link_;
    // Declared after link_, so service_ is built with a live link reference, and it is destroyed,
    // joining its threads, before link_ is.
    FakeService service_{link_};
    std::unique_ptr<DevHost> host_;
};

TEST_F(DevHostTest, CommandReachesTheServiceWithItsPathHeadersAndBody) {
    httplib::Headers headers = {{"origin", "http://page.test:9000"}, {"X-JWSTOKEN", "a.b.c"}};
    // The body holds 12 bytes: seven of JSON, a NUL and "tail". The query string must be dropped
    // from the forwarded path.
    const auto response = Client().Post("/quolm/security/echo/cmd?ignored=1", headers,
                                        std::string("{\"n\":1}\0tail", 12), "text/plain");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("X-Method"), "POST");
    EXPECT_EQ(response->get_header_value("X-Path"), "/quolm/security/echo/cmd");
    EXPECT_EQ(response->get_header_value("Content-Type"), "application/json");
    // The service's own Content-Length is not the one that frames the response.
    EXPECT_EQ(response->get_header_value_count("Content-Length"), 1U);

    const std::string& body = response->body;
    const std::string headerBlock = body.substr(0, body.find('|'));
    // Header names arrive respelled: "origin" as "Origin" and "X-JWSTOKEN" as "x-jwstoken". The
    // server's own REMOTE_ADDR entry is left out.
    EXPECT_NE(headerBlock.find("Origin: http://page.test:9000\r\n"), std::string::npos);
    EXPECT_NE(headerBlock.find("x-jwstoken: a.b.c\r\n"), std::string::npos);
    EXPECT_NE(headerBlock.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(headerBlock.find("REMOTE_ADDR"), std::string::npos);
    // The body went over whole; the reply carries it back up to its first NUL.
    EXPECT_EQ(body.substr(body.find('|') + 1), "{\"n\":1}");
}

TEST_F(DevHostTest, EveryMethodTravelsUnderItsOwnName) {
    auto client = Client();
    const std::string path = "/quolm/security/echo/m";
    // The requests are sent while the array is being built, one after another on the same client.
    const struct {
        const char* method;
        httplib::Result result;
    } cases[] = {
        {"GET", client.Get(path)},
        {"POST", client.Post(path, "{}", "text/plain")},
        {"PUT", client.Put(path, "{}", "text/plain")},
        {"PATCH", client.Patch(path, "{}", "text/plain")},
        {"DELETE", client.Delete(path)},
        {"OPTIONS", client.Options(path)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result) << c.method;
        EXPECT_EQ(c.result->status, 200) << c.method;
        EXPECT_EQ(c.result->get_header_value("X-Method"), c.method);
    }
}

TEST_F(DevHostTest, AuthorizationGoesToTheTokenAddress) {
    const auto response = Client().Post("/auth/quolm/security", "{\"iat\":1}", "text/plain");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The service is handed the address the request was sent to.
    EXPECT_EQ(response->get_header_value("X-Path"), "auth/quolm/security");
    EXPECT_TRUE(response->body.ends_with("|{\"iat\":1}"));
}

// Each failure is one the host answers itself, with an empty body: a service status of 0 gives
// 502, no answer within replyWait gives 504, and a path that routes nowhere gives 404.
TEST_F(DevHostTest, HostAnswersWhatTheServiceCannot) {
    auto client = Client();
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/quolm/security/zero/x", 502},
        {"/quolm/security/silent/x", 504},
        {"/elsewhere/x", 404},
    };
    for (const auto& c : cases) {
        const auto response = client.Post(c.path, "{}", "text/plain");
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, c.status) << c.path;
        EXPECT_EQ(response->body, "") << c.path;
    }
}

// Once the link is gone and the host has counted its disconnection, both addresses answer 503
// instead of forwarding.
TEST_F(DevHostTest, AddressesEndWithTheServicesConnection) {
    link_.Destroy();
    ASSERT_TRUE(host_->Link().WaitForDisconnections(1));
    for (const char* path : {"/auth/quolm/security", "/quolm/security/echo/x"}) {
        const auto response = Client().Post(path, "{}", "text/plain");
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 503) << path;
    }
}

TEST_F(DevHostTest, RequestsInFlightTogetherEachGetTheirOwnReply) {
    constexpr int kRequests = 12;
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(kRequests);
    std::vector<int> statuses(kRequests);
    // Request i waits (12 - i) * 40 ms, so request 0 waits 480 ms and request 11 waits 40 ms.
    // Answers therefore come back in reverse order, and each body must still be its own path,
    // which shows replies are matched by id rather than by order.
    for (int i = 0; i < kRequests; ++i) {
        clients.emplace_back([&, i] {
            // Later requests are answered first.
            const std::string path =
                "/quolm/security/delay/" + std::to_string((kRequests - i) * 40);
            // Each thread builds its own client, so all twelve requests are in flight at once.
            const auto response = Client().Post(path, "{}", "text/plain");
            statuses[i] = response ? response->status : -1;
            bodies[i] = response ? response->body : "";
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        EXPECT_EQ(bodies[i], "/quolm/security/delay/" + std::to_string((kRequests - i) * 40));
    }
}

// Only the index and the top-level files are served. A hidden name, the subfolder with or without
// a slash, a file inside the subfolder, the symlink, and literal or percent-encoded climbs all
// answer 404, and no answer may carry the outside file's text.
TEST_F(DevHostTest, ServesOnlyRegularFilesOfTheWebFolder) {
    auto client = Client();
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<p>demo</p>");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const auto script = client.Get("/client.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    for (const char* path :
         {"/missing.js", "/.hidden", "/sub/", "/sub/inner.js", "/sub", "/link.txt",
          "/../outside.txt", "/%2e%2e/outside.txt", "/..%2foutside.txt", "/sub%2finner.js"}) {
        const auto response = client.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 404) << path;
        EXPECT_EQ(response->body.find("outside"), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace pellan::devhost
