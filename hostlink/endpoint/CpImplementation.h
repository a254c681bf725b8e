#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "hostlink/codec/HostMessages.h"
#include "hostlink/endpoint/CpTypes.h"
#include "hostlink/endpoint/OutOfProcInterfaces.h"

namespace Quolm::VESKA::Common {

// The capability-provider endpoint: turns the host's messages into the user's callbacks and the
// user's operations into messages, remembers where each request came from so that its reply
// goes back there, and runs the registration handshake with the host's dispatcher.
//
// All callbacks run on the transport's reader thread. The lock guards the routes and the
// pending registrations and is never held while a callback or the transport runs.
class CpImplementation final : public IOutOfProcCommCallback, public CpObject {
  public:
    // The dispatcher acknowledges a registration with this value; any other completes nothing.
    static constexpr std::uint32_t kAcknowledged = 3;
    static constexpr auto kAcknowledgementWait = std::chrono::seconds(2);

    CpImplementation(std::unique_ptr<IOutOfProcCommunicator> transport, CpCallbacks* callbacks);
    ~CpImplementation() override;

    CpImplementation(const CpImplementation&) = delete;
    CpImplementation& operator=(const CpImplementation&) = delete;

    // The endpoint behind an operation table, or null when the table is not a live endpoint's.
    static CpImplementation* FromObject(CpObject* object) noexcept;
    CpObject* Object() noexcept { return this; }

    // Starts delivery from the transport (its reader starts connecting).
    void Start();
    // Stops the transport's reader, then reports the link down. Must not run in a callback.
    void Stop();

    std::int32_t RegisterAddress(std::string_view address, std::uint8_t flag);
    std::int32_t Revoke(std::string_view token);
    std::int32_t LinkToken(TokenLinkKind kind, std::string_view resourcePath,
                           std::string_view accessTokenPath);
    std::int32_t SendConnectionData(std::uint64_t connection, std::span<const std::uint8_t> data);
    std::int32_t CloseConnectionRoute(std::uint64_t connection);
    std::int32_t SendReply(ResponseKind kind, std::uint64_t requestId, std::uint16_t status,
                           std::string_view headers, std::span<const std::uint8_t> body);
    LinkState State() const noexcept { return state_.load(); }

    void OnMessage(IOutOfProcCommunicator* communicator, const std::uint8_t* data,
                   std::size_t length) override;
    void OnDisconnected(IOutOfProcCommunicator* communicator) override;

  private:
    struct Route {
        std::string source;
        std::string destination;
    };
    struct PendingRegistration {
        std::string address;
        std::uint32_t expected = kAcknowledged;
        bool done = false;
    };
    // Several waiters may register the same address; each acknowledgement completes one.
    using PendingSet = std::multimap<std::pair<std::string, std::uint32_t>, PendingRegistration*>;

    void SetState(LinkState state);
    void SendHello() noexcept;
    bool SendMessage(const Message& message) noexcept;
    Route RouteOf(MessageBytes message) const;
    Route TakeRequestRoute(std::uint64_t requestId);
    Route PeekConnectionRoute(std::uint64_t connection);

    void Dispatch(MessageBytes message);
    void OnRequest(RequestKind kind, MessageBytes message);
    void OnConnectionData(MessageBytes message);
    void OnConnectionOpen(MessageBytes message);
    void OnConnectionClose(MessageBytes message);
    void OnAcknowledgement(MessageBytes message);

    std::unique_ptr<IOutOfProcCommunicator> transport_;
    CpCallbacks* callbacks_;

    std::mutex lock_;
    std::condition_variable acknowledged_;
    std::map<std::uint64_t, Route> requestRoutes_;
    std::map<std::uint64_t, Route> connectionRoutes_;
    PendingSet pending_;
    std::atomic<LinkState> state_{LinkState::Disconnected};
};

}  // namespace Quolm::VESKA::Common
