#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hostlink/codec/HostMessages.h"
#include "platform/UniqueFd.h"

namespace pellan::devhost {

using Quolm::VESKA::Common::Message;
using Quolm::VESKA::Common::MessageBytes;

// A stand-in for the host service: listens on a Unix socket, accepts the service's connection,
// records every message the service sends, acknowledges registrations, and lets its user send
// requests and wait for the replies. One connection at a time; a new one replaces the old.
class TestHost {
  public:
    static constexpr auto kDefaultWait = std::chrono::seconds(10);

    // Creates the socket's folder (0755, owned by the running account) when missing, starts
    // listening and serving.
    explicit TestHost(std::filesystem::path socketPath);
    ~TestHost();

    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const std::filesystem::path& SocketPath() const noexcept { return socketPath_; }

    // The value registrations are acknowledged with (3 by default); nothing stops acknowledging.
    void SetAcknowledgement(std::optional<std::uint32_t> value);

    // Connections accepted so far, and those the service closed or the host dropped.
    std::size_t Connections() const;
    std::size_t Disconnections() const;
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds wait = kDefaultWait) const;
    bool WaitForDisconnections(std::size_t count,
                               std::chrono::milliseconds wait = kDefaultWait) const;

    // Writes one framed message, or raw bytes, to the current connection.
    bool Send(MessageBytes message);
    bool SendRaw(std::span<const std::uint8_t> bytes);
    bool SendRequest(Quolm::VESKA::Common::RequestKind kind,
                     const Quolm::VESKA::Common::Request& request);

    // Every message received so far, in order.
    std::vector<Message> Received() const;
    std::size_t CountReceived(Quolm::VESKA::Common::MessageKind kind) const;
    // The first received message that matches, waiting for it.
    std::optional<Message> WaitForMessage(const std::function<bool(MessageBytes)>& match,
                                          std::chrono::milliseconds wait = kDefaultWait) const;
    // The n-th (0-based) reply of kind 3 or 10 carrying the request id.
    std::optional<Message> WaitForReply(std::uint32_t requestId, std::size_t nth = 0,
                                        std::chrono::milliseconds wait = kDefaultWait) const;

    // Addresses the service registered (kind 1), and the (resource path, access-token path)
    // pairs it linked (kinds 11 and 12), in arrival order.
    std::vector<std::string> RegisteredAddresses() const;
    std::vector<std::pair<std::string, std::string>> TokenLinks() const;
    // Whether the address was registered and acknowledged on the current connection; a new
    // connection starts with none, since the service registers again on every connection.
    bool IsRegistered(std::string_view address) const;

    // Whether every received message is kept for Received() and the waits above (the default).
    // A host that runs for long turns it off; replies then reach only Exchange.
    void KeepHistory(bool keep);

    struct ExchangeResult {
        enum class Outcome { Replied, NotSent, TimedOut, Stopped };
        Outcome outcome = Outcome::NotSent;
        Message reply;  // the whole reply message when Replied
    };
    // Sends a request and waits for the reply carrying its id. Any number of exchanges may wait
    // at once, each for its own id; the reply is handed over, not kept. An id that another
    // exchange is already waiting for is refused (NotSent).
    ExchangeResult Exchange(Quolm::VESKA::Common::RequestKind kind,
                            const Quolm::VESKA::Common::Request& request,
                            std::chrono::milliseconds wait);
    // Ends every waiting exchange and refuses new ones, so that their threads can be joined.
    void StopExchanges();

    // Drops the current connection; the host keeps listening.
    void CloseConnection();
    // Stops listening (the socket file is removed) and drops the connection, or listens again.
    void StopListening();
    void Listen();

  private:
    // The serving thread owns the listener; this waits until it has opened or closed it.
    void SetListening(bool want);
    void Serve();
    void Reconcile();
    void AcceptOne();
    void ReadAvailable();
    void Record(Message message);
    void DropConnection();
    bool WriteLocked(std::span<const std::uint8_t> bytes);
    void Wake() const;

    const std::filesystem::path socketPath_;
    UniqueFd wake_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool wantListening_ = true;
    bool listening_ = false;
    std::size_t reconcileRequests_ = 0;
    std::size_t reconciled_ = 0;
    std::optional<std::uint32_t> acknowledgement_ = 3;
    std::size_t connections_ = 0;
    std::size_t disconnections_ = 0;
    std::vector<Message> received_;
    std::vector<std::string> registered_;
    std::vector<std::pair<std::string, std::string>> links_;
    std::set<std::string, std::less<>> activeRegistrations_;
    bool keepHistory_ = true;
    bool exchangesStopped_ = false;
    // Request ids that exchanges wait for, with the reply once it is in.
    std::map<std::uint32_t, std::optional<Message>> awaited_;

    // The connection is written under this lock and closed only by the serving thread, under
    // it, so a writer never uses a closed descriptor.
    std::mutex writeLock_;
    UniqueFd connection_;
    UniqueFd listener_;
    Message pending_;  // bytes of a frame not yet complete; serving thread only

    std::thread server_;
};

}  // namespace pellan::devhost
