/*
 * Tests the front end against a host link that records what it receives and a worker launcher
 * whose threads are counted. Covered are forwarded requests running side by side, registration on
 * each connection, a failed thread launch, Stop racing an in-flight registration, and a binding
 * without an endpoint. The shared engine starts once per suite. Each test gets a fresh FrontEnd
 * wired to RecordingLink and to Workers::Start. Teardown stops the front end and then waits for
 * the worker count to reach zero, so no worker can reply to a link that has gone. RecordingLink
 * guards its state with one mutex and notifies its condition variable on each change, so tests can
 * wait, with a bound, for registrations, links or replies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/FrontEnd.h"
#include "hostlink/binding/CpInterface.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/frontend/PageClient.h"
#include "tests/frontend/TransportPki.h"
#include "tests/support/tls/TlsTestServer.h"

namespace pellan::testing {
namespace {

using namespace std::chrono_literals;
using testtls::HttpResponse;
using testtls::TlsTestServer;

// Bounds every wait, so a hang fails the test instead of blocking it.
constexpr auto kGenerous = 20s;

// A host link that records what the front end hands it. Registrations can be held until
// released, as a host that is slow to acknowledge holds them.
class RecordingLink : public HostLink {
  public:
    std::int32_t SendCommandResponse(std::uint32_t id, const WebResponse& response) override {
        // Command replies and authorization replies go into the same map keyed by request id.
        return Reply(id, response);
    }
    std::int32_t SendAuthorizationResponse(std::uint32_t id, const WebResponse& response) override {
        return Reply(id, response);
    }
    std::int32_t Register(const std::string& address) override {
        std::unique_lock guard(lock_);
        registered_.push_back(address);
        changed_.notify_all();
        // The address is recorded and announced before blocking, so WaitForRegistrations sees it
        // while this call is still held. wait releases the lock, which lets HoldRegistrations
        // clear the flag.
        changed_.wait(guard, [&] { return !holdRegistrations_; });
        return 0;
    }
    std::int32_t LinkAccessToken(const std::string& resourcePath,
                                 const std::string& accessTokenPath) override {
        std::lock_guard guard(lock_);
        links_.emplace_back(resourcePath, accessTokenPath);
        changed_.notify_all();
        return 0;
    }

    void HoldRegistrations(bool hold) {
        std::lock_guard guard(lock_);
        holdRegistrations_ = hold;
        // Wakes any Register blocked on the hold once the flag is cleared.
        changed_.notify_all();
    }
    bool WaitForRegistrations(std::size_t count) {
        std::unique_lock guard(lock_);
        // Returns false when the count is not reached within kGenerous.
        return changed_.wait_for(guard, kGenerous, [&] { return registered_.size() >= count; });
    }
    bool WaitForLinks(std::size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kGenerous, [&] { return links_.size() >= count; });
    }
    // The reply to the request, waiting for it; null when none comes.
    JsonPtr WaitForReply(std::uint32_t id, std::chrono::milliseconds wait = kGenerous) {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, wait, [&] { return replies_.count(id) != 0; })) {
            return nullptr;
        }
        const std::string& body = replies_[id];
        // The stored body is parsed again under the lock, so each caller gets its own JSON value.
        return JsonParse(body.data(), body.size());
    }
    bool HasReply(std::uint32_t id) {
        std::lock_guard guard(lock_);
        return replies_.count(id) != 0;
    }
    std::vector<std::string> registered() {
        std::lock_guard guard(lock_);
        return registered_;
    }
    std::vector<std::pair<std::string, std::string>> links() {
        std::lock_guard guard(lock_);
        return links_;
    }
    std::size_t replyCount() {
        std::lock_guard guard(lock_);
        return replies_.size();
    }

  private:
    std::int32_t Reply(std::uint32_t id, const WebResponse& response) {
        std::lock_guard guard(lock_);
        // A second reply for the same id overwrites the first, so replyCount counts distinct ids.
        replies_[id] = std::string(response.body.TextView());
        changed_.notify_all();
        return 0;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool holdRegistrations_ = false;
    std::vector<std::string> registered_;
    std::vector<std::pair<std::string, std::string>> links_;
    std::map<std::uint32_t, std::string> replies_;
};

// Starts workers as the front end does and lets a test wait until every one has ended, so that
// none outlives the test.
class Workers {
  public:
    static void Start(std::unique_ptr<ForwardedRequest> request) {
        // The count goes up before the thread exists, so WaitUntilIdle cannot see zero while a
        // launch is pending. If std::thread throws, the count is taken back and the exception
        // reaches the front end.
        Changed(+1);
        try {
            std::thread([request = std::move(request)]() mutable {
                request->Run();
                // The request is destroyed before the count drops, so an idle count also means
                // every request object is gone.
                request.reset();
                Changed(-1);
            }).detach();
        } catch (...) {
            Changed(-1);
            throw;
        }
    }
    static bool WaitUntilIdle() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kGenerous, [] { return running_ == 0; });
    }

  private:
    static void Changed(int by) {
        std::lock_guard guard(lock_);
        running_ += by;
        changed_.notify_all();
    }
    // These are static, so the count covers workers started by every FrontEnd in the process, the
    // starved one included.
    static inline std::mutex lock_;
    static inline std::condition_variable changed_;
    static inline int running_ = 0;
};

void NoThreads(std::unique_ptr<ForwardedRequest>) {
    // std::thread reports a failure to start a thread with this same error code, so the front end
    // sees what a real launch failure would look like.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

class FrontEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(StartSharedEngine(), kSuccess);
        // The token signer's first use (its key, the machine probe) comes before anything else:
        // in the other order ThreadSanitizer (GCC 12) reports the probe value's memory as freed,
        // which AddressSanitizer does not confirm.
        IssueToken();
        TrustedPki();
    }

    // The link is attached per test, because each test has its own RecordingLink.
    void SetUp() override { frontEnd_.SetLink(&link_); }
    void TearDown() override {
        frontEnd_.Stop();
        EXPECT_TRUE(Workers::WaitUntilIdle());
    }

    std::int32_t Forward(std::uint32_t id, std::string_view command, const std::string& body) {
        SecureBuffer buffer(body.data(), body.size());
        // keepalive belongs to the control module; every other command used here is a
        // securetransport command.
        const std::int32_t result = frontEnd_.OnCommandRequest(
            id, "POST",
            CommandPath(command == "keepalive" ? "control" : "securetransport", command),
            page_.HeaderBlock(), buffer);
        // The buffer is checked right after the call, before any worker could have run, so the
        // body must be moved out at forwarding time.
        EXPECT_TRUE(buffer.empty()) << "the body is moved to the worker";
        return result;
    }

    RecordingLink link_;
    SessionRegistry registry_{1h};
    // Declared after link_ and registry_, so it is destroyed before both. It uses Workers::Start
    // as its launcher.
    FrontEnd frontEnd_{registry_, Workers::Start};
    PageClient page_;
};

TEST_F(FrontEndTest, ForwardedRequestsRunAtTheSameTime) {
    TlsTestServer server(TrustedPki().trusted);
    // The response is held back for a minute, which keeps the sendrequest worker blocked for the
    // whole test unless an abort ends it.
    server.SetResponse({HttpResponse(200, "OK", {}, "{}"), 60s});
    const EngineHandle session =
        page_.Create("securetransport", "open",
                     Pack("{s:s, s:s, s:I, s:I}", "url", server.Url().c_str(), "serverKey", "",
                          "method", json_int_t{1}, "timeout", json_int_t{60000}));
    const std::string instance = Pack("{s:I}", "instanceID", static_cast<json_int_t>(session));
    const std::string send =
        Pack("{s:I, s:s, s:I, s:s}", "instanceID", static_cast<json_int_t>(session), "requestBody",
             "{}", "requestFormat", json_int_t{1}, "secureDataDescriptors", "");

    ASSERT_EQ(Forward(1, "sendrequest", send), 0);
    // Waiting until the server has the request makes sure the worker is blocked in the send before
    // the keepalive is forwarded.
    ASSERT_TRUE(server.WaitForRequests(1, kGenerous));
    // The send holds its worker; the next request is answered meanwhile.
    ASSERT_EQ(Forward(2, "keepalive", "{}"), 0);
    EXPECT_EQ(Text(link_.WaitForReply(2)), R"({"errorCode": 0})");
    EXPECT_FALSE(link_.HasReply(1));

    ASSERT_EQ(Forward(3, "abort", instance), 0);
    EXPECT_EQ(Text(link_.WaitForReply(3)), R"({"errorCode": 0})");
    // Reply 1 comes only after the abort has ended the send, which shows the send was still
    // pending while requests 2 and 3 were answered.
    EXPECT_EQ(Text(link_.WaitForReply(1)), R"({"errorCode": 36})");
}

TEST_F(FrontEndTest, EveryConnectionRegistersTheAddressesAgain) {
    // Two connects with a disconnect between them: each connect registers both addresses in the
    // same order and links them once, and the disconnect adds nothing.
    EXPECT_EQ(frontEnd_.OnStateChange(1), 0);
    EXPECT_EQ(frontEnd_.OnStateChange(0), 0);
    EXPECT_EQ(frontEnd_.OnStateChange(1), 0);
    // Stop would cut off registrations still under way.
    ASSERT_TRUE(link_.WaitForLinks(2));
    frontEnd_.Stop();
    const std::vector<std::string> addresses = {"auth/quolm/security", "quolm/security",
                                                "auth/quolm/security", "quolm/security"};
    EXPECT_EQ(link_.registered(), addresses);
    const std::pair<std::string, std::string> link = {"quolm/security", "auth/quolm/security"};
    EXPECT_EQ(link_.links(), (std::vector{link, link}));
}

TEST_F(FrontEndTest, ADisconnectionStartsNothing) {
    EXPECT_EQ(frontEnd_.OnStateChange(0), 0);
    frontEnd_.Stop();
    EXPECT_TRUE(link_.registered().empty());
    EXPECT_TRUE(link_.links().empty());
}

TEST_F(FrontEndTest, ALaunchWithoutAThreadFailsAndTheProcessGoesOn) {
    // Shares registry_ and link_, but any attempt to start a worker throws.
    FrontEnd starved(registry_, NoThreads);
    starved.SetLink(&link_);
    SecureBuffer body = SecureBuffer::FromText("{}");
    EXPECT_EQ(starved.OnCommandRequest(7, "POST", CommandPath("control", "keepalive"),
                                       page_.HeaderBlock(), body),
              -1);
    // The body is consumed even though no worker started. The same, now empty, buffer is then
    // passed to the authorization request.
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(starved.OnAuthorizationRequest(8, "POST", "auth/quolm/security",
                                             HeaderBlock(kPageOrigin), body),
              -1);
    // Neither failed launch produced a reply.
    EXPECT_EQ(link_.replyCount(), 0u);
}

TEST_F(FrontEndTest, StopWaitsForARegistrationInProgressAndCutsTheRestOff) {
    link_.HoldRegistrations(true);
    EXPECT_EQ(frontEnd_.OnStateChange(1), 0);
    ASSERT_TRUE(link_.WaitForRegistrations(1));
    // Stop runs on its own thread because it is expected to block while the registration holds the
    // link.
    std::thread stopper([this] { frontEnd_.Stop(); });
    // Stop cannot detach the link while the registration uses it.
    std::this_thread::sleep_for(50ms);
    // Releasing the hold lets Register return; Stop then detaches the link, so the second address
    // and the link call never happen.
    link_.HoldRegistrations(false);
    stopper.join();
    EXPECT_EQ(link_.registered(), std::vector<std::string>{"auth/quolm/security"});
    EXPECT_TRUE(link_.links().empty());

    // Requests still forwarded now run, and their replies are dropped.
    ASSERT_EQ(Forward(9, "keepalive", "{}"), 0);
    EXPECT_TRUE(Workers::WaitUntilIdle());
    EXPECT_EQ(link_.replyCount(), 0u);
}

TEST_F(FrontEndTest, ABindingWithoutEndpointRefusesQuietly) {
    // The service's binding before it is created, or after it is destroyed, raises for every
    // use; neither the registrations nor a worker's reply may end the process.
    CpInterface binding;
    // With this binding set, neither the worker's reply nor the registrations are recorded on
    // link_, and the front end keeps running.
    frontEnd_.SetService(&binding);
    EXPECT_EQ(frontEnd_.OnStateChange(1), 0);
    ASSERT_EQ(Forward(10, "keepalive", "{}"), 0);
    EXPECT_TRUE(Workers::WaitUntilIdle());
    frontEnd_.Stop();
    EXPECT_EQ(link_.replyCount(), 0u);
    EXPECT_TRUE(link_.registered().empty());
}

}  // namespace
}  // namespace pellan::testing
