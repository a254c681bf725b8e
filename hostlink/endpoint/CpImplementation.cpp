/*
 * Joins the user's operation table and callback table to the host link. Each C thunk recovers the
 * endpoint with FromObject and forwards to a member that builds and sends a message. Bytes from
 * the transport go from OnMessage through Dispatch to one handler per kind, which calls the user's
 * callback. A request's route is stored when it arrives and taken when it is answered. A
 * connection's route is stored on open, read for data and close, and erased when the host closes
 * it. RegisterAddress blocks on a condition variable until OnAcknowledgement completes its pending
 * entry, or until the wait times out.
 */
#include "hostlink/endpoint/CpImplementation.h"

#include <chrono>
#include <cstring>

namespace Quolm::VESKA::Common {
namespace {

// A counted text cut at its first NUL: callers hand over NUL-terminated buffers whose stated
// length may include the terminator.
bool CountedText(const char* text, std::uint32_t length, std::string_view& out) noexcept {
    // With no buffer, only a zero length is accepted, giving empty text; a null pointer with a
    // nonzero length fails the operation.
    if (text == nullptr) {
        out = {};
        return length == 0;
    }
    // strnlen stops at the first NUL or at `length`, whichever comes first. So "abc\0" with length
    // 4 gives "abc", and an unterminated 3-byte buffer with length 3 gives all 3 bytes.
    out = {text, strnlen(text, length)};
    return true;
}

// Reinterprets the characters as bytes without copying; the span is valid only while the text's
// buffer is.
std::span<const std::uint8_t> AsBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Register passes flag 1 and RegisterFlag0 passes flag 0; the unused pointer argument is ignored.
std::int32_t RegisterThunk(const char* address, const void*, CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    return endpoint == nullptr || address == nullptr ? kCpFailed
                                                     : endpoint->RegisterAddress(address, 1);
}

std::int32_t RegisterFlag0Thunk(const char* address, CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    return endpoint == nullptr || address == nullptr ? kCpFailed
                                                     : endpoint->RegisterAddress(address, 0);
}

std::int32_t RevokeTokenThunk(const char* token, CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    return endpoint == nullptr || token == nullptr ? kCpFailed : endpoint->Revoke(token);
}

// Shared by both link operations, which differ only in the kind they pass.
std::int32_t LinkThunk(TokenLinkKind kind, const char* resourcePath, const char* accessTokenPath,
                       CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    if (endpoint == nullptr || resourcePath == nullptr || accessTokenPath == nullptr) {
        return kCpFailed;
    }
    return endpoint->LinkToken(kind, resourcePath, accessTokenPath);
}

std::int32_t LinkAccessTokenThunk(const char* resourcePath, const char* accessTokenPath,
                                  CpObject* self) {
    return LinkThunk(TokenLinkKind::Flag1, resourcePath, accessTokenPath, self);
}

std::int32_t LinkAccessTokenFlag0Thunk(const char* resourcePath, const char* accessTokenPath,
                                       CpObject* self) {
    return LinkThunk(TokenLinkKind::Flag0, resourcePath, accessTokenPath, self);
}

std::int32_t SendDataThunk(std::uint64_t connection, std::uint32_t length, const void* data,
                           CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    // A null data pointer is accepted only with length 0, which gives an empty span.
    if (endpoint == nullptr || (data == nullptr && length != 0)) {
        return kCpFailed;
    }
    return endpoint->SendConnectionData(
        connection, {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)});
}

std::int32_t CloseConnectionThunk(std::uint64_t connection, const void*, CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    return endpoint == nullptr ? kCpFailed : endpoint->CloseConnectionRoute(connection);
}

// Body and headers both go through CountedText, so the body also ends at its first zero byte: a
// 6-byte body "ab\0cde" is sent as 2 bytes.
std::int32_t ReplyThunk(ResponseKind kind, std::uint64_t requestId, std::uint16_t status,
                        std::uint32_t headerLength, const char* headers, std::uint32_t bodyLength,
                        const char* body, CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    std::string_view headerText;
    std::string_view bodyText;
    if (endpoint == nullptr || !CountedText(headers, headerLength, headerText) ||
        !CountedText(body, bodyLength, bodyText)) {
        return kCpFailed;
    }
    // The 64-bit request id is passed on as is; SendReply narrows it to 32 bits.
    return endpoint->SendReply(kind, requestId, status, headerText, AsBytes(bodyText));
}

std::int32_t SendCommandResponseThunk(std::uint64_t requestId, std::uint16_t status,
                                      std::uint32_t headerLength, const char* headers,
                                      std::uint32_t bodyLength, const char* body, CpObject* self) {
    return ReplyThunk(ResponseKind::Command, requestId, status, headerLength, headers, bodyLength,
                      body, self);
}

std::int32_t SendAuthorizationResponseThunk(std::uint64_t requestId, std::uint16_t status,
                                            std::uint32_t headerLength, const char* headers,
                                            std::uint32_t bodyLength, const char* body,
                                            CpObject* self) {
    return ReplyThunk(ResponseKind::Authorization, requestId, status, headerLength, headers,
                      bodyLength, body, self);
}

std::int32_t GetStateThunk(const void*, CpObject* self) {
    auto* endpoint = CpImplementation::FromObject(self);
    return endpoint == nullptr ? kCpFailed : static_cast<std::int32_t>(endpoint->State());
}

}  // namespace

// Fills the CpObject base with the thunks and stores this in context; the callback table is kept
// by pointer, not copied.
CpImplementation::CpImplementation(std::unique_ptr<IOutOfProcCommunicator> transport,
                                   CpCallbacks* callbacks)
    : transport_(std::move(transport)), callbacks_(callbacks) {
    // A size of kSizeTag together with a non-null context is exactly what FromObject requires.
    CpObject::size = kSizeTag;
    CpObject::context = this;
    CpObject::Register = RegisterThunk;
    CpObject::RegisterFlag0 = RegisterFlag0Thunk;
    CpObject::RevokeToken = RevokeTokenThunk;
    CpObject::LinkAccessToken = LinkAccessTokenThunk;
    CpObject::LinkAccessTokenFlag0 = LinkAccessTokenFlag0Thunk;
    CpObject::SendData = SendDataThunk;
    CpObject::CloseConnection = CloseConnectionThunk;
    CpObject::SendCommandResponse = SendCommandResponseThunk;
    CpObject::SendAuthorizationResponse = SendAuthorizationResponseThunk;
    CpObject::GetState = GetStateThunk;
}

CpImplementation::~CpImplementation() {
    // A table that outlives its endpoint by mistake must not pass for a live one.
    CpObject::size = 0;
    CpObject::context = nullptr;
    transport_.reset();
}

// The static_cast assumes the table is the CpObject base of a CpImplementation; the size tag and
// context are the only checks made before it.
CpImplementation* CpImplementation::FromObject(CpObject* object) noexcept {
    if (object == nullptr || object->size != kSizeTag || object->context == nullptr) {
        return nullptr;
    }
    return static_cast<CpImplementation*>(object);
}

// Until Start runs, the endpoint is neither the transport's message sink nor its disconnect sink.
void CpImplementation::Start() {
    if (transport_) {
        transport_->SetMessageSink(this);
        transport_->SetDisconnectSink(this);
    }
}

void CpImplementation::Stop() {
    // The reader stops first: a message still arriving would otherwise report the link up again
    // after the user has been told it is down.
    if (transport_) {
        transport_->SetMessageSink(nullptr);
        transport_->SetDisconnectSink(nullptr);
    }
    SetState(LinkState::Disconnected);
}

// The exchange under the lock reports each transition once. Every later message makes OnMessage
// ask for Connected again, which returns here.
void CpImplementation::SetState(LinkState state) {
    {
        std::lock_guard guard(lock_);
        if (state_.exchange(state) == state) {
            return;
        }
    }
    // Without a LinkStateChanged callback the method returns here, so no Hello is sent on
    // connection either.
    if (callbacks_ == nullptr || callbacks_->LinkStateChanged == nullptr) {
        return;
    }
    // The Hello is sent before the user is told of the connection.
    if (state == LinkState::Connected) {
        SendHello();
    }
    try {
        callbacks_->LinkStateChanged(static_cast<std::int32_t>(state), callbacks_);
    } catch (...) {
        // The user's failure is not the link's.
    }
}

void CpImplementation::SendHello() noexcept {
    try {
        SendMessage(Build(Hello{}));
    } catch (...) {
        // The host notices a missing greeting on its own.
    }
}

bool CpImplementation::SendMessage(const Message& message) noexcept {
    // Whether the bytes reached the host is the transport's business; callers report only
    // that the message was built and handed over.
    return transport_ && transport_->Send(message.data(), message.size());
}

// Copies both addresses into owned strings, so the route outlives the message bytes it came from.
CpImplementation::Route CpImplementation::RouteOf(MessageBytes message) const {
    return {std::string(ReadSource(message)), std::string(ReadDestination(message))};
}

// Removing the route means each request id finds its route once; an unknown id gives a route with
// empty addresses.
CpImplementation::Route CpImplementation::TakeRequestRoute(std::uint64_t requestId) {
    std::lock_guard guard(lock_);
    const auto found = requestRoutes_.find(requestId);
    if (found == requestRoutes_.end()) {
        return {};
    }
    Route route = std::move(found->second);
    requestRoutes_.erase(found);
    return route;
}

// Leaves the route in place for later data and close; an unknown handle gives empty addresses.
CpImplementation::Route CpImplementation::PeekConnectionRoute(std::uint64_t connection) {
    std::lock_guard guard(lock_);
    const auto found = connectionRoutes_.find(connection);
    return found == connectionRoutes_.end() ? Route{} : found->second;
}

std::int32_t CpImplementation::RegisterAddress(std::string_view address, std::uint8_t flag) {
    if (!transport_) {
        return kCpFailed;
    }
    try {
        const Message message =
            Build(DispatcherRegister{.address = address, .flag = flag, .socketAddress = {}});
        // The key is the source address as written into the built message, because
        // OnAcknowledgement matches the acknowledgement's destination against it.
        PendingRegistration entry{.address = std::string(ReadSource(message))};

        std::unique_lock guard(lock_);
        // The multimap holds a pointer to this stack entry, so the entry must leave pending_
        // before the function returns, either here or in OnAcknowledgement.
        const auto mine = pending_.emplace(std::pair(entry.address, entry.expected), &entry);
        // The lock is released before sending, since it is never held while the transport runs.
        guard.unlock();
        try {
            SendMessage(message);
            guard.lock();
            while (!entry.done) {
                // Every completion or withdrawal wakes all waiters, and each wake starts a new
                // wait.
                if (acknowledged_.wait_until(
                        guard, std::chrono::steady_clock::now() + kAcknowledgementWait) ==
                    std::cv_status::timeout) {
                    // A timeout leaves done false and falls through to the withdrawal.
                    break;
                }
            }
        } catch (...) {
            // Fall through to the withdrawal: the entry lives on this stack.
        }
        // The catch path can arrive without the lock. done is written under the lock, so it is
        // read under it too.
        if (!guard.owns_lock()) {
            guard.lock();
        }
        // done is set only by OnAcknowledgement, which has already erased the entry, so nothing is
        // left to withdraw.
        if (entry.done) {
            return kCpOk;
        }
        // `mine` still points at this entry, since only this thread or OnAcknowledgement removes
        // it, and done being false shows the latter has not.
        pending_.erase(mine);
        guard.unlock();
        acknowledged_.notify_all();
        return kCpFailed;
    } catch (...) {
        // Only building the message can get here, before any entry exists.
        return kCpFailed;
    }
}

// The result of SendMessage is discarded, so kCpOk means only that the message was built; the same
// holds for the other senders below.
std::int32_t CpImplementation::Revoke(std::string_view token) {
    try {
        SendMessage(Build(RevokeAccessToken{.token = token, .socketAddress = {}}));
        return kCpOk;
    } catch (...) {
        return kCpFailed;
    }
}

std::int32_t CpImplementation::LinkToken(TokenLinkKind kind, std::string_view resourcePath,
                                         std::string_view accessTokenPath) {
    try {
        SendMessage(Build(kind, ResourceAccessTokenLink{.resourcePath = resourcePath,
                                                        .accessTokenPath = accessTokenPath}));
        return kCpOk;
    } catch (...) {
        return kCpFailed;
    }
}

std::int32_t CpImplementation::SendConnectionData(std::uint64_t connection,
                                                  std::span<const std::uint8_t> data) {
    try {
        // The stored route is swapped so the reply's destination is the peer that opened the
        // connection; an unknown handle sends with empty addresses.
        const Route route = PeekConnectionRoute(connection);
        SendMessage(Build(
            ConnectionData{.addresses = {.destination = route.source, .source = route.destination},
                           .handle = connection,
                           .data = data}));
        return kCpOk;
    } catch (...) {
        return kCpFailed;
    }
}

std::int32_t CpImplementation::CloseConnectionRoute(std::uint64_t connection) {
    try {
        // The route stays until the host confirms the close with its own message.
        const Route route = PeekConnectionRoute(connection);
        SendMessage(Build(
            ConnectionClose{.addresses = {.destination = route.source, .source = route.destination},
                            .handle = connection,
                            .reason = static_cast<std::uint8_t>(CloseReason::ServerClosed)}));
        return kCpOk;
    } catch (...) {
        return kCpFailed;
    }
}

// Unlike Revoke and LinkToken, this fails early when there is no transport.
std::int32_t CpImplementation::SendReply(ResponseKind kind, std::uint64_t requestId,
                                         std::uint16_t status, std::string_view headers,
                                         std::span<const std::uint8_t> body) {
    if (!transport_) {
        return kCpFailed;
    }
    try {
        // A second reply for the same id, or one for an id never seen, goes out unaddressed.
        const Route route = TakeRequestRoute(requestId);
        SendMessage(Build(
            kind, Response{.addresses = {.destination = route.source, .source = route.destination},
                           .requestId = static_cast<std::uint32_t>(requestId),
                           .status = status,
                           .headerBlock = headers,
                           .body = body}));
        return kCpOk;
    } catch (...) {
        return kCpFailed;
    }
}

void CpImplementation::OnMessage(IOutOfProcCommunicator*, const std::uint8_t* data,
                                 std::size_t length) {
    // Any traffic proves the link is up, including the empty notice of a new connection.
    SetState(LinkState::Connected);
    // A null notice has only marked the link up; there is nothing to dispatch.
    if (data == nullptr) {
        return;
    }
    try {
        Dispatch({data, length});
    } catch (...) {
        // A malformed message or a failing callback costs only this message.
    }
}

void CpImplementation::OnDisconnected(IOutOfProcCommunicator*) {
    SetState(LinkState::Disconnected);
}

// Any kind not listed here is read and ignored.
void CpImplementation::Dispatch(MessageBytes message) {
    switch (static_cast<MessageKind>(ReadKind(message))) {
        case MessageKind::CommandRequest:
            OnRequest(RequestKind::Command, message);
            break;
        case MessageKind::AuthorizationRequest:
            OnRequest(RequestKind::Authorization, message);
            break;
        case MessageKind::ConnectionData:
            OnConnectionData(message);
            break;
        case MessageKind::ConnectionOpen:
            OnConnectionOpen(message);
            break;
        case MessageKind::ConnectionClose:
            OnConnectionClose(message);
            break;
        case MessageKind::DispatcherRegisterAck:
            OnAcknowledgement(message);
            break;
        default:
            break;
    }
}

// Picks the callback for the request kind; with no callback table or no matching callback, the
// request is dropped and no route is stored.
void CpImplementation::OnRequest(RequestKind kind, MessageBytes message) {
    const auto callback = callbacks_ == nullptr          ? nullptr
                          : kind == RequestKind::Command ? callbacks_->CommandRequestArrived
                                                         : callbacks_->AuthorizationRequestArrived;
    if (callback == nullptr) {
        return;
    }
    // Checking the body first proves the whole request lies inside the message, so a truncated
    // one leaves no route behind.
    const std::span<const std::uint8_t> body = ReadRequestBody(message);
    const std::uint32_t requestId = ReadRequestId(message);
    {
        // The route is stored before the callback runs, so a reply made from inside the callback
        // finds it. A repeated id replaces the older route.
        Route route = RouteOf(message);
        std::lock_guard guard(lock_);
        requestRoutes_.insert_or_assign(requestId, std::move(route));
    }
    // Copied into owned strings so the callback receives NUL-terminated text.
    const std::string headers(ReadRequestHeaderBlock(message));
    // Command requests hand on their target; authorization requests hand on the message's
    // destination address instead.
    const std::string path(kind == RequestKind::Command ? ReadRequestTarget(message)
                                                        : ReadDestination(message));
    const std::string_view method = MethodName(ReadMethodCode(message));
    callback(requestId, method.data(), path.c_str(), headers.c_str(),
             static_cast<std::uint32_t>(body.size()), body.data(), callbacks_);
}

void CpImplementation::OnConnectionData(MessageBytes message) {
    if (callbacks_ == nullptr || callbacks_->ConnectionDataArrived == nullptr) {
        return;
    }
    // The data is a view into the message and valid only during the callback.
    const std::span<const std::uint8_t> data = ReadConnectionData(message);
    callbacks_->ConnectionDataArrived(ReadConnectionHandle(message),
                                      static_cast<std::uint32_t>(data.size()), data.data(),
                                      callbacks_);
}

void CpImplementation::OnConnectionOpen(MessageBytes message) {
    if (callbacks_ == nullptr || callbacks_->ConnectionOpened == nullptr) {
        return;
    }
    const std::uint64_t connection = ReadConnectionHandle(message);
    const std::uint8_t openByte = ReadConnectionOpenByte(message);
    const std::uint64_t openWord = ReadConnectionOpenWord(message);
    const std::string destination(ReadDestination(message));
    {
        // Stored before ConnectionOpened runs, so the user can send on the connection from inside
        // the callback.
        Route route = RouteOf(message);
        std::lock_guard guard(lock_);
        connectionRoutes_.insert_or_assign(connection, std::move(route));
    }
    callbacks_->ConnectionOpened(connection, openByte, openWord, destination.c_str(), callbacks_);
}

// The route is erased whether or not a callback exists, and only after the callback, so a send
// made during it is still addressed.
void CpImplementation::OnConnectionClose(MessageBytes message) {
    const std::uint64_t connection = ReadConnectionHandle(message);
    if (callbacks_ != nullptr && callbacks_->ConnectionClosed != nullptr) {
        const std::string_view reason = CloseReasonText(ReadCloseReason(message));
        // The second argument is always an empty string.
        callbacks_->ConnectionClosed(connection, "", reason.data(), callbacks_);
    }
    std::lock_guard guard(lock_);
    connectionRoutes_.erase(connection);
}

void CpImplementation::OnAcknowledgement(MessageBytes message) {
    const std::string_view address = ReadDestination(message);
    // Only an entry whose expected value equals this one matches, so any value other than
    // kAcknowledged completes nothing.
    const std::uint32_t value = ReadAcknowledgement(message);
    {
        std::lock_guard guard(lock_);
        // find returns one of the waiters for the address, so each acknowledgement completes
        // exactly one.
        const auto found = pending_.find(std::pair(std::string(address), value));
        if (found == pending_.end()) {
            return;
        }
        // Marking it done and erasing it under the lock tells the waiter its entry is already
        // gone, so it must not erase it again.
        found->second->done = true;
        pending_.erase(found);
    }
    acknowledged_.notify_all();
}

}  // namespace Quolm::VESKA::Common
