/*
 * Runs the CpInterface binding against a host from LinkFixture, with a RecordingHandler as the
 * front end. Connect starts the host, creates the endpoint, waits until the handler reports state
 * 1 and the host has received the Hello greeting. Tests then push requests from the host and check
 * what reaches the handler, or send replies through the binding and decode what the host received.
 * Every operation that needs an endpoint must throw ObxCpException when none exists, including
 * while Destroy runs against worker threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame/SecureBuffer.h"
#include "hostlink/binding/CpInterface.h"
#include "hostlink/codec/HostMessages.h"
#include "tests/hostlink/support/ByteHelpers.h"
#include "tests/hostlink/support/CodecEquality.h"
#include "tests/hostlink/support/LinkFixture.h"

namespace Quolm::VESKA::Common::testing {
namespace {

using pellan::CpInterface;
using pellan::SecureBuffer;

// A front end that records what it is handed.
class RecordingHandler : public pellan::RequestHandler {
  public:
    struct Call {
        bool command;
        std::uint32_t id;
        std::string method, path, headers;
        std::size_t bodySize;
        std::string body;
    };

    // Every state is kept in order. The condition variable is woken so WaitForState can see the
    // newest value.
    std::int32_t OnStateChange(std::int32_t state) override {
        std::lock_guard guard(lock_);
        states_.push_back(state);
        changed_.notify_all();
        return 0;
    }
    std::int32_t OnAuthorizationRequest(std::uint32_t id, const std::string& method,
                                        const std::string& path, const std::string& headers,
                                        SecureBuffer& body) override {
        return Record(false, id, method, path, headers, body);
    }
    std::int32_t OnCommandRequest(std::uint32_t id, const std::string& method,
                                  const std::string& path, const std::string& headers,
                                  SecureBuffer& body) override {
        return Record(true, id, method, path, headers, body);
    }

    // Only the most recent state counts, so a state that has already been passed does not satisfy
    // the wait.
    bool WaitForState(std::int32_t state) {
        return WaitUntil(lock_, changed_,
                         [&] { return !states_.empty() && states_.back() == state; });
    }
    bool WaitForCalls(std::size_t count) {
        return WaitUntil(lock_, changed_, [&] { return calls_.size() >= count; });
    }
    std::vector<Call> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }

  private:
    std::int32_t Record(bool command, std::uint32_t id, const std::string& method,
                        const std::string& path, const std::string& headers, SecureBuffer& body) {
        std::lock_guard guard(lock_);
        // The body is copied into a std::string while the callback runs, so the record stays valid
        // after the binding's buffer is gone.
        calls_.push_back(
            {command, id, method, path, headers, body.size(), std::string(body.view())});
        changed_.notify_all();
        return 0;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::int32_t> states_;
    std::vector<Call> calls_;
};

// The shape of the front end's reply record.
struct ReplyRecord {
    std::uint32_t status = 0;
    std::string headers;
    SecureBuffer body;
};

class CpInterfaceTest : public LinkFixture {
  protected:
    // The link is destroyed before the host is reset, so the endpoint is gone before the host side
    // is torn down.
    void TearDown() override {
        link_.Destroy();
        host_.reset();
        LinkFixture::TearDown();
    }

    void Connect() {
        StartHost();
        ASSERT_EQ(link_.Create(), kCpOk);
        ASSERT_TRUE(handler_.WaitForState(1));
        // The host has accepted the connection once the greeting is in.
        ASSERT_TRUE(host_->WaitForMessage([](MessageBytes m) {
            return m.front() == static_cast<std::uint8_t>(MessageKind::Hello);
        }));
    }

    RecordingHandler handler_;
    CpInterface link_{&handler_};
};

TEST_F(CpInterfaceTest, OperationsWithoutAnEndpointRaise) {
    const ReplyRecord reply{.status = 200, .headers = "", .body = SecureBuffer::FromText("{}")};
    // None of these has an endpoint yet, because Connect has not run. Each must throw with the
    // exact message rather than return an error code.
    const std::function<void()> operations[] = {
        [&] { link_.SendCommandResponse(1, reply); },
        [&] { link_.SendAuthorizationResponse(1, reply); },
        [&] { link_.Register("quolm/security"); },
        [&] { link_.LinkAccessToken("quolm/security", "auth/quolm/security"); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const Quolm::OBX::ObxCpException& error) {
            EXPECT_STREQ(error.what(), "CP interface was not initialized");
        }
    }
    // Also after an endpoint has come and gone.
    Connect();
    // Destroy puts the binding back in the uninitialised state, so sends throw again.
    link_.Destroy();
    EXPECT_THROW(link_.SendCommandResponse(1, reply), Quolm::OBX::ObxCpException);
}

TEST_F(CpInterfaceTest, RequestsReachTheHandlerWithTheirOwnCopies) {
    Connect();
    const Request command{.addresses = {.destination = "quolm/security", .source = "c1"},
                          .requestId = 21,
                          .methodCode = 7,
                          .headerBlock = "Origin: o\r\n",
                          .target = "/quolm/security/securedata/create",
                          .body = {}};
    Request authorization = command;
    authorization.requestId = 22;
    authorization.methodCode = 3;
    // For authorization requests the handler's path is the destination address, not the target;
    // the check on calls[1].path relies on this.
    authorization.addresses.destination = "auth/quolm/security";
    authorization.body = AsBytes("{\"a\":1}");
    ASSERT_TRUE(host_->SendRequest(RequestKind::Command, command));
    ASSERT_TRUE(host_->SendRequest(RequestKind::Authorization, authorization));
    ASSERT_TRUE(handler_.WaitForCalls(2));

    const auto calls = handler_.calls();
    EXPECT_TRUE(calls[0].command);
    // Method code 7 is passed to the handler by name.
    EXPECT_EQ(calls[0].method, "OPTIONS");
    EXPECT_EQ(calls[0].path, "/quolm/security/securedata/create");
    EXPECT_EQ(calls[0].bodySize, 0U);
    EXPECT_FALSE(calls[1].command);
    EXPECT_EQ(calls[1].method, "POST");
    EXPECT_EQ(calls[1].path, "auth/quolm/security");
    EXPECT_EQ(calls[1].headers, "Origin: o\r\n");
    EXPECT_EQ(calls[1].body, "{\"a\":1}");
}

TEST_F(CpInterfaceTest, ReplyBodyIsSentUpToItsFirstNul) {
    Connect();
    ASSERT_TRUE(host_->SendRequest(
        RequestKind::Command,
        Request{.addresses = {.destination = "quolm/security", .source = "c"}, .requestId = 5}));
    ASSERT_TRUE(handler_.WaitForCalls(1));
    // Ids 6 and 7 were never requested, yet their replies are still sent. The body is cut at the
    // first NUL, so "ab\0cd" goes out as "ab".
    const struct {
        std::uint32_t id;
        SecureBuffer body;
        std::string_view sent;
    } cases[] = {
        {5, SecureBuffer::FromText("{}"), "{}"},
        {6, SecureBuffer(), ""},
        {7, SecureBuffer("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        const ReplyRecord reply{.status = 200, .headers = "H: v\r\n", .body = c.body};
        EXPECT_EQ(link_.SendCommandResponse(c.id, reply), kCpOk);
        const auto sent = host_->WaitForReply(c.id);
        ASSERT_TRUE(sent);
        const Response response = DecodeResponse(*sent);
        EXPECT_TRUE(SameBytes(response.body, AsBytes(c.sent))) << c.id;
        EXPECT_EQ(response.headerBlock, "H: v\r\n");
        EXPECT_EQ(response.status, 200);
    }
    // The reply is addressed to the source of the request with that id, here "c".
    EXPECT_EQ(DecodeResponse(*host_->WaitForReply(5)).addresses.destination, "c");
}

TEST_F(CpInterfaceTest, SecondCreateKeepsTheEndpoint) {
    Connect();
    // A second Create on a live link returns kCpOk without opening another connection or sending a
    // second Hello.
    EXPECT_EQ(link_.Create(), kCpOk);
    EXPECT_EQ(link_.Register("auth/quolm/security"), kCpOk);
    EXPECT_EQ(link_.LinkAccessToken("quolm/security", "auth/quolm/security"), kCpOk);
    ASSERT_TRUE(host_->WaitForMessage([](MessageBytes m) {
        return m.front() == static_cast<std::uint8_t>(MessageKind::ResourceAccessTokenFlag1);
    }));
    EXPECT_EQ(host_->Connections(), 1U);
    EXPECT_EQ(host_->CountReceived(MessageKind::Hello), 1U);
}

TEST_F(CpInterfaceTest, HostNotInstalled) {
    UninstallHost();
    EXPECT_EQ(link_.Create(), kCpHostNotInstalled);
    // After a failed Create there is no endpoint, so Register throws instead of returning a code.
    EXPECT_THROW(link_.Register("quolm/security"), Quolm::OBX::ObxCpException);
}

TEST_F(CpInterfaceTest, DestroyWhileWorkersReplyNeverUsesAFreedEndpoint) {
    Connect();
    std::atomic<int> raised = 0;
    std::vector<std::thread> workers;
    // Two workers send replies concurrently with Destroy. A use of a freed endpoint would be
    // caught by a sanitizer, and a hang or missing exception shows up in raised.
    for (int w = 0; w < 2; ++w) {
        // Each keeps replying until the binding tells it the endpoint is gone.
        workers.emplace_back([&] {
            const ReplyRecord reply{
                .status = 200, .headers = "", .body = SecureBuffer::FromText("{}")};
            for (;;) {
                try {
                    link_.SendCommandResponse(1, reply);
                } catch (const Quolm::OBX::ObxCpException&) {
                    ++raised;
                    return;
                }
            }
        });
    }
    // Waiting for one delivered reply makes sure the workers are actually sending before Destroy
    // runs.
    ASSERT_TRUE(host_->WaitForReply(1));
    link_.Destroy();
    EXPECT_TRUE(handler_.WaitForState(0));
    for (auto& worker : workers) {
        worker.join();
    }
    // Each worker stops only by catching the exception, so 2 means each saw exactly one.
    EXPECT_EQ(raised, 2);
}

}  // namespace
}  // namespace Quolm::VESKA::Common::testing
