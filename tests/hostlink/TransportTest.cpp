/*
 * These tests use NamedPipesCommunicator directly, with a RecordingSink as both its message sink
 * and its disconnect sink. A message callback with null data counts as a connection notice, and
 * any other call copies the bytes. Frame builds only a frame prefix, a marker byte then a
 * four-byte length, so the tests can feed bad prefixes to the reader. Connect starts the host,
 * attaches the sink and waits for the first notice and the host's first connection. Disconnect
 * resets everything so that table-driven cases each start from a fresh link.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hostlink/codec/HostMessages.h"
#include "hostlink/transport/NamedPipesCommunicator.h"
#include "platform/UniqueFd.h"
#include "tests/hostlink/support/ByteHelpers.h"
#include "tests/hostlink/support/LinkFixture.h"

namespace Quolm::VESKA::Common::testing {
namespace {

using ReaderState = NamedPipesCommunicator::ReaderState;

// Every counter and the message list sit behind one mutex, and each change wakes all waiters. The
// Wait methods return false if WaitUntil gives up before the count is reached. The accessors
// return copies taken under the lock.
class RecordingSink : public IOutOfProcCommCallback {
  public:
    void OnMessage(IOutOfProcCommunicator*, const std::uint8_t* data, std::size_t length) override {
        std::lock_guard guard(lock_);
        if (data == nullptr) {
            ++notices_;
        } else {
            messages_.emplace_back(data, data + length);
        }
        changed_.notify_all();
    }
    void OnDisconnected(IOutOfProcCommunicator*) override {
        std::lock_guard guard(lock_);
        ++disconnections_;
        changed_.notify_all();
    }

    bool WaitForNotices(int count) {
        return WaitUntil(lock_, changed_, [&] { return notices_ >= count; });
    }
    bool WaitForDisconnections(int count) {
        return WaitUntil(lock_, changed_, [&] { return disconnections_ >= count; });
    }
    bool WaitForMessages(std::size_t count) {
        return WaitUntil(lock_, changed_, [&] { return messages_.size() >= count; });
    }
    int notices() {
        std::lock_guard guard(lock_);
        return notices_;
    }
    int disconnections() {
        std::lock_guard guard(lock_);
        return disconnections_;
    }
    std::vector<ByteVector> messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int notices_ = 0;
    int disconnections_ = 0;
    std::vector<ByteVector> messages_;
};

// Only the five-byte prefix is built: the marker, then the length written by Le in four bytes. No
// body follows.
ByteVector Frame(std::uint8_t marker, std::uint32_t length) {
    return ByteBuilder().Raw({marker}).Le(length, 4).Done();
}

class TransportTest : public LinkFixture {
  protected:
    void TearDown() override {
        // The transport goes before the host, while the sink it points to is still alive.
        transport_.reset();
        host_.reset();
        LinkFixture::TearDown();
    }

    void Connect() {
        StartHost();
        transport_->SetDisconnectSink(sink_.get());
        // The stop test below shows that clearing the message sink ends a Send in progress. The
        // disconnect sink is attached first.
        transport_->SetMessageSink(sink_.get());
        ASSERT_TRUE(sink_->WaitForNotices(1));
        ASSERT_TRUE(host_->WaitForConnections(1));
    }

    // Back to where Connect starts, for tables of cases that each need a fresh link.
    void Disconnect() {
        // The old transport is destroyed when this assignment replaces it. The sink it pointed at
        // is replaced only after that.
        transport_ = std::make_unique<NamedPipesCommunicator>();
        host_.reset();
        sink_ = std::make_unique<RecordingSink>();
    }

    // sink_ is declared before transport_, so at destruction the transport goes first and never
    // calls a destroyed sink.
    std::unique_ptr<RecordingSink> sink_ = std::make_unique<RecordingSink>();
    std::unique_ptr<NamedPipesCommunicator> transport_ = std::make_unique<NamedPipesCommunicator>();
};

TEST_F(TransportTest, BadFramePrefixEndsTheReaderButNotTheLink) {
    const struct {
        const char* name;
        ByteVector prefix;
    } cases[] = {
        {"marker 0x57", Frame(0x57, 9)},
        {"length 0", Frame(0x77, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        ASSERT_TRUE(host_->SendRaw(c.prefix));
        // Both bad prefixes end the reader. The Send and the empty sink checks below show that the
        // write side stays open and no disconnection was reported.
        EXPECT_TRUE(Eventually([&] { return transport_->State() == ReaderState::Ended; }));
        // Still open for writing: the reader alone has given up.
        const Message hello = Build(Hello{});
        EXPECT_TRUE(transport_->Send(hello.data(), hello.size()));
        EXPECT_TRUE(host_->WaitForMessage([](MessageBytes) { return true; }));
        EXPECT_TRUE(sink_->messages().empty());
        EXPECT_EQ(sink_->disconnections(), 0);
        Disconnect();
    }
}

TEST_F(TransportTest, FrameTooLargeToAllocateDropsTheLinkAndReconnects) {
    Connect();
    // A length of 0xFFFFFFFF cannot be allocated. The link is dropped: one disconnection, then a
    // second notice and a second host connection.
    ASSERT_TRUE(host_->SendRaw(Frame(0x77, 0xFFFFFFFF)));
    ASSERT_TRUE(sink_->WaitForDisconnections(1));
    ASSERT_TRUE(sink_->WaitForNotices(2));
    ASSERT_TRUE(host_->WaitForConnections(2));
    const Message hello = Build(Hello{});
    ASSERT_TRUE(host_->Send(hello));
    ASSERT_TRUE(sink_->WaitForMessages(1));
    // After reconnecting, a full Hello arrives byte for byte.
    EXPECT_EQ(sink_->messages().front(), ToVector(hello));
}

TEST_F(TransportTest, HostThatClosesAndReopensCausesOneDisconnectionAndOneConnection) {
    const struct {
        const char* name;
        bool stopListening;
    } cases[] = {{"connection dropped", false}, {"listener closed and reopened", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        const auto start = std::chrono::steady_clock::now();
        if (c.stopListening) {
            // In the stop case the test waits for the disconnection before listening again, so the
            // new connection reaches the reopened listener.
            host_->StopListening();
            ASSERT_TRUE(sink_->WaitForDisconnections(1));
            host_->Listen();
        } else {
            host_->CloseConnection();
        }
        ASSERT_TRUE(sink_->WaitForNotices(2));
        // Reconnection must happen within kGenerous of the drop, with exactly one disconnection
        // and two notices.
        EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerous);
        EXPECT_EQ(sink_->disconnections(), 1);
        EXPECT_EQ(sink_->notices(), 2);
        Disconnect();
    }
}

TEST_F(TransportTest, ConcurrentSendsKeepTheirFramesWhole) {
    Connect();
    constexpr int kThreads = 2;
    constexpr int kEach = 6;
    constexpr std::size_t kBody = 300 * 1024;  // several socket buffers, so writes are partial
    std::vector<std::thread> senders;
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The ids are 0..5 and 1000..1005. Their low bytes, 0..5 and 232..237, fill each
                // body. If frames from the two threads interleaved, the byte checks below would
                // fail.
                const std::uint32_t id = static_cast<std::uint32_t>(t * 1000 + i);
                const ByteVector body(kBody, static_cast<std::uint8_t>(id));
                const Message reply =
                    Build(ResponseKind::Command, Response{.requestId = id, .body = body});
                failures += transport_->Send(reply.data(), reply.size()) ? 0 : 1;
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(failures, 0);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const auto id = static_cast<std::uint32_t>(t * 1000 + i);
            const auto reply = host_->WaitForReply(id);
            ASSERT_TRUE(reply) << id;
            const Response response = DecodeResponse(*reply);
            ASSERT_EQ(response.body.size(), kBody);
            EXPECT_TRUE(std::ranges::all_of(
                response.body, [&](std::uint8_t b) { return b == static_cast<std::uint8_t>(id); }));
        }
    }
    // Twelve command responses in total, and no disconnection caused by the concurrent writes.
    EXPECT_EQ(host_->CountReceived(MessageKind::CommandResponse),
              static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(host_->Disconnections(), 0U);
}

TEST_F(TransportTest, WritesRacingAClosingLinkFailCleanly) {
    Connect();
    std::atomic<bool> done = false;
    std::thread sender([&] {
        const Message hello = Build(Hello{});
        while (!done) {
            // Send results are ignored here. Only the notice and disconnection counts matter.
            transport_->Send(hello.data(), hello.size());
        }
    });
    for (int round = 1; round <= 2; ++round) {
        // Each round waits for the next host connection, then closes it and waits for the
        // reconnect notice. Two rounds give exactly two disconnections.
        ASSERT_TRUE(host_->WaitForConnections(static_cast<std::size_t>(round)));
        host_->CloseConnection();
        ASSERT_TRUE(sink_->WaitForNotices(round + 1));
    }
    done = true;
    sender.join();
    EXPECT_EQ(sink_->disconnections(), 2);
}

TEST_F(TransportTest, SendRefusesWhatCannotBeFramed) {
    const Message hello = Build(Hello{});
    // Fails before any link exists, for a zero length, and for null data.
    EXPECT_FALSE(transport_->Send(hello.data(), hello.size())) << "no link yet";
    Connect();
    EXPECT_FALSE(transport_->Send(hello.data(), 0));
    EXPECT_FALSE(transport_->Send(nullptr, 5));
    EXPECT_TRUE(transport_->Send(hello.data(), hello.size()));
}

TEST(TransportStopTest, StopEndsAWriteThatThePeerNeverReads) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    pellan::UniqueFd silentPeer(pair[1]);
    // The factory hands out pair[0] once. The exchange returns -1 on every later call.
    std::atomic<int> handedOut = pair[0];
    NamedPipesCommunicator transport([&] { return handedOut.exchange(-1); });
    RecordingSink sink;
    transport.SetMessageSink(&sink);
    ASSERT_TRUE(sink.WaitForNotices(1));

    // Starts true so that false can only come from Send.
    std::atomic<bool> result = true;
    std::thread writer([&] {
        // 64 MiB is far more than the socket buffers hold, and silentPeer never reads, so Send can
        // only return when it is stopped.
        const ByteVector big(64U << 20, 0x5A);
        result = transport.Send(big.data(), big.size());
    });
    // Whether the writer is already waiting or not, it cannot finish: nobody reads.
    std::this_thread::sleep_for(50ms);
    transport.SetMessageSink(nullptr);
    writer.join();
    EXPECT_FALSE(result);
}

}  // namespace
}  // namespace Quolm::VESKA::Common::testing
