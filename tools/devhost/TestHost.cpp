/*
 * Plays the host side of a framed Unix-socket link for tests. One serving thread owns the listener
 * and the connection; it cuts incoming bytes into messages, records them and answers
 * registrations. Test threads send requests and wait on the recorded state. Shared state sits
 * under lock_, and each change notifies changed_, on which every wait and Exchange blocks. Socket
 * writes go under a separate writeLock_, so frames from test threads and the serving thread never
 * interleave. Listener changes are requested through wantListening_ plus an eventfd wake, and the
 * serving thread applies them in Reconcile at the top of each loop.
 */
#include "tools/devhost/TestHost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace pellan::devhost {

namespace hl = Quolm::VESKA::Common;

namespace {

// A test peer has no reason to accept frames larger than this.
constexpr std::uint32_t kMaxFrame = 1U << 31;

// The acknowledgement value with which the service counts a registration as accepted.
constexpr std::uint32_t kRegistrationAccepted = 3;

UniqueFd MakeListener(const std::filesystem::path& socketPath) {
    const std::filesystem::path folder = socketPath.parent_path();
    std::error_code error;
    // The folder is created and given mode 0755 only when missing; an existing folder keeps its
    // mode.
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
    }
    ::unlink(socketPath.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socketPath.native();
    // The length must be strictly below sun_path's capacity so the zeroed address keeps a
    // terminating zero after the copy. The unlink above is needed because bind fails on an
    // existing path.
    if (text.size() >= sizeof(address.sun_path)) {
        throw std::invalid_argument("socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.data(), text.size());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen on " + text);
    }
    return listener;
}

// The request id of a reply, nothing for any other message.
std::optional<std::uint32_t> ReplyId(MessageBytes message) {
    // Only the first byte is checked before decoding, so other kinds never reach DecodeResponse. A
    // reply that fails to decode counts as having no id.
    const auto kind = static_cast<hl::MessageKind>(message.front());
    if (kind != hl::MessageKind::CommandResponse &&
        kind != hl::MessageKind::AuthorizationResponse) {
        return std::nullopt;
    }
    try {
        return hl::DecodeResponse(message).requestId;
    } catch (const hl::CodecError&) {
        return std::nullopt;
    }
}

}  // namespace

// wake_ exists before the thread starts because Serve polls it from its first loop. The listener
// is opened here too, so Serve's first Reconcile finds nothing to change.
TestHost::TestHost(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_.valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    listener_ = MakeListener(socketPath_);
    listening_ = true;
    server_ = std::thread(&TestHost::Serve, this);
}

// stopping_ is set under lock_ and then the eventfd is written, so a Serve blocked in poll wakes,
// sees the flag and leaves its loop. The join must precede destruction of anything the thread
// uses.
TestHost::~TestHost() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    Wake();
    server_.join();
    if (listener_.valid()) {
        ::unlink(socketPath_.c_str());
    }
}

void TestHost::Wake() const {
    const std::uint64_t one = 1;
    // Adds one to the eventfd counter. poll only needs the counter to be nonzero, so the write's
    // result is not checked.
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
}

void TestHost::SetAcknowledgement(std::optional<std::uint32_t> value) {
    std::lock_guard guard(lock_);
    acknowledgement_ = value;
}

std::size_t TestHost::Connections() const {
    std::lock_guard guard(lock_);
    return connections_;
}

std::size_t TestHost::Disconnections() const {
    std::lock_guard guard(lock_);
    return disconnections_;
}

bool TestHost::WaitForConnections(std::size_t count, std::chrono::milliseconds wait) const {
    std::unique_lock guard(lock_);
    // wait_for with a predicate returns the predicate's last value: true means the count was
    // reached, false that the wait ran out.
    return changed_.wait_for(guard, wait, [&] { return connections_ >= count; });
}

bool TestHost::WaitForDisconnections(std::size_t count, std::chrono::milliseconds wait) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, wait, [&] { return disconnections_ >= count; });
}

bool TestHost::WriteLocked(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Loops because send may take only part of the buffer. EINTR retries, and MSG_NOSIGNAL
        // turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t sent =
            ::send(connection_.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(sent);
    }
    return true;
}

bool TestHost::Send(MessageBytes message) {
    // Prefix and body are written under one hold of writeLock_, so concurrent senders never
    // interleave frames. A failure after the prefix can leave a partial frame on the link.
    std::array<std::uint8_t, hl::FramePrefix::kSize> prefix{};
    hl::WriteFramePrefix(prefix, message.size());
    std::lock_guard guard(writeLock_);
    return connection_.valid() && WriteLocked(prefix) && WriteLocked(message);
}

bool TestHost::SendRaw(std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(writeLock_);
    return connection_.valid() && WriteLocked(bytes);
}

bool TestHost::SendRequest(hl::RequestKind kind, const hl::Request& request) {
    return Send(hl::Build(kind, request));
}

std::vector<Message> TestHost::Received() const {
    std::lock_guard guard(lock_);
    // Returns a copy, which the caller can read after the lock is released while the serving
    // thread keeps appending.
    return received_;
}

std::size_t TestHost::CountReceived(hl::MessageKind kind) const {
    std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (const Message& message : received_) {
        count += message.front() == static_cast<std::uint8_t>(kind) ? 1 : 0;
    }
    return count;
}

std::optional<Message> TestHost::WaitForMessage(const std::function<bool(MessageBytes)>& match,
                                                std::chrono::milliseconds wait) const {
    std::unique_lock guard(lock_);
    std::optional<Message> found;
    // The predicate rescans the whole history on each wakeup, so a message that arrived before the
    // call matches at once.
    changed_.wait_for(guard, wait, [&] {
        for (const Message& message : received_) {
            if (match(message)) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<Message> TestHost::WaitForReply(std::uint32_t requestId, std::size_t nth,
                                              std::chrono::milliseconds wait) const {
    std::unique_lock guard(lock_);
    std::optional<Message> found;
    changed_.wait_for(guard, wait, [&] {
        std::size_t seen = 0;
        for (const Message& message : received_) {
            // seen counts only replies with this id, and the post-increment compares before
            // counting. For example, nth 1 skips the first such reply and returns the second.
            if (ReplyId(message) == requestId && seen++ == nth) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> TestHost::RegisteredAddresses() const {
    std::lock_guard guard(lock_);
    return registered_;
}

std::vector<std::pair<std::string, std::string>> TestHost::TokenLinks() const {
    std::lock_guard guard(lock_);
    return links_;
}

bool TestHost::IsRegistered(std::string_view address) const {
    std::lock_guard guard(lock_);
    return activeRegistrations_.contains(address);
}

void TestHost::KeepHistory(bool keep) {
    std::lock_guard guard(lock_);
    keepHistory_ = keep;
    // With history off, nothing is appended any more, so Received stays empty and WaitForMessage
    // and WaitForReply can only time out.
    if (!keep) {
        received_.clear();
    }
}

TestHost::ExchangeResult TestHost::Exchange(hl::RequestKind kind, const hl::Request& request,
                                            std::chrono::milliseconds wait) {
    using Outcome = ExchangeResult::Outcome;
    const std::uint32_t id = request.requestId;
    {
        std::lock_guard guard(lock_);
        if (exchangesStopped_) {
            return {.outcome = Outcome::Stopped, .reply = {}};
        }
        // try_emplace inserts an empty slot only for a new id. A duplicate leaves the other
        // exchange's slot untouched and is refused.
        if (!awaited_.try_emplace(id).second) {
            return {.outcome = Outcome::NotSent, .reply = {}};
        }
    }
    // Registered before sending: the reply may arrive before Send returns.
    const bool sent = SendRequest(kind, request);
    std::unique_lock guard(lock_);
    // std::map keeps this iterator valid while other exchanges insert and erase their own ids, so
    // slot can be held across the wait.
    const auto slot = awaited_.find(id);
    ExchangeResult result;
    if (!sent) {
        result.outcome = Outcome::NotSent;
    } else if (changed_.wait_for(guard, wait,
                                 [&] { return slot->second.has_value() || exchangesStopped_; }) &&
               slot->second.has_value()) {
        // A reply wins over a stop: the has_value test after the wait gives Replied even if
        // StopExchanges ran during the same interval.
        result = {.outcome = Outcome::Replied, .reply = std::move(*slot->second)};
    } else {
        result.outcome = exchangesStopped_ ? Outcome::Stopped : Outcome::TimedOut;
    }
    // The slot is erased on every path, so a later exchange may reuse the id. A reply that arrives
    // after this finds no slot.
    awaited_.erase(slot);
    return result;
}

void TestHost::StopExchanges() {
    std::lock_guard guard(lock_);
    // Set under lock_ before notify_all, so each waiting Exchange rechecks and returns Stopped
    // unless its reply is already in.
    exchangesStopped_ = true;
    changed_.notify_all();
}

void TestHost::CloseConnection() {
    // Held across the check and the shutdown, so the serving thread cannot reset the descriptor in
    // between.
    std::lock_guard guard(writeLock_);
    if (connection_.valid()) {
        // The serving thread sees the end of the stream and closes the descriptor itself.
        ::shutdown(connection_.get(), SHUT_RDWR);
    }
}

void TestHost::StopListening() {
    SetListening(false);
}

void TestHost::Listen() {
    SetListening(true);
}

void TestHost::SetListening(bool want) {
    std::unique_lock guard(lock_);
    wantListening_ = want;
    // Each call takes a ticket and blocks until the serving thread has reconciled one at least
    // that high. For example, two quick calls take tickets 1 and 2; a Reconcile that read 2
    // releases both and applies only the later wish.
    const std::size_t request = ++reconcileRequests_;
    Wake();
    changed_.wait(guard, [&] { return reconciled_ >= request; });
}

void TestHost::Reconcile() {
    std::unique_lock guard(lock_);
    const bool want = wantListening_;
    const std::size_t request = reconcileRequests_;
    // lock_ is released during the change because DropConnection locks lock_ itself, and a
    // std::mutex cannot be locked twice by one thread.
    guard.unlock();
    if (want && !listener_.valid()) {
        listener_ = MakeListener(socketPath_);
    } else if (!want && listener_.valid()) {
        listener_.reset();
        ::unlink(socketPath_.c_str());
        DropConnection();
    }
    guard.lock();
    listening_ = listener_.valid();
    // Records the ticket read before the change, so a request made meanwhile waits for the next
    // loop, which its own Wake triggers.
    reconciled_ = request;
    changed_.notify_all();
}

void TestHost::Serve() {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stopping_) {
                break;
            }
        }
        Reconcile();
        // The set is rebuilt each loop because Reconcile, AcceptOne and DropConnection may have
        // replaced or closed the listener or connection.
        std::array<pollfd, 3> fds{};
        fds[0] = {.fd = wake_.get(), .events = POLLIN, .revents = 0};
        fds[1] = {.fd = listener_.get(), .events = POLLIN, .revents = 0};
        fds[2] = {.fd = connection_.get(), .events = POLLIN, .revents = 0};
        // A failed poll, such as one interrupted by a signal, just starts the loop again.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Reading the eventfd resets its counter to zero, so several Wake calls collapse into
            // one wakeup.
            [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof(count));
        }
        if (fds[1].revents != 0) {
            AcceptOne();
        }
        if (fds[2].revents != 0) {
            // Any event, including a hangup or an error, goes to ReadAvailable, where recv
            // returning zero or failing drops the connection.
            ReadAvailable();
        }
    }
    DropConnection();
    listener_.reset();
}

void TestHost::AcceptOne() {
    UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.valid()) {
        return;
    }
    // The old connection is dropped first, which counts a disconnection. pending_ is cleared so a
    // partial frame from the old link is not joined to the new stream, and registrations are
    // cleared because the service registers again.
    DropConnection();
    {
        std::lock_guard guard(writeLock_);
        connection_ = std::move(accepted);
    }
    pending_.clear();
    std::lock_guard guard(lock_);
    activeRegistrations_.clear();
    ++connections_;
    changed_.notify_all();
}

void TestHost::DropConnection() {
    {
        std::lock_guard guard(writeLock_);
        if (!connection_.valid()) {
            // Returns without counting when there is no connection, so a second call, such as
            // Serve's exit after a Reconcile, adds nothing.
            return;
        }
        ::shutdown(connection_.get(), SHUT_RDWR);
        connection_.reset();
    }
    pending_.clear();
    std::lock_guard guard(lock_);
    activeRegistrations_.clear();
    ++disconnections_;
    changed_.notify_all();
}

void TestHost::ReadAvailable() {
    std::array<std::uint8_t, 65536> chunk{};
    // MSG_DONTWAIT keeps a spurious wakeup from blocking the serving thread. A return of zero
    // means the peer closed.
    const ssize_t got = ::recv(connection_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (got <= 0) {
        DropConnection();
        return;
    }
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + got);
    std::size_t used = 0;
    // Takes as many whole frames as the buffer holds and erases the consumed bytes once at the
    // end. If the buffer holds one frame and half of the next, the first is recorded and the half
    // stays for the next read.
    while (pending_.size() - used >= hl::FramePrefix::kSize) {
        const hl::FramePrefix prefix =
            hl::ReadFramePrefix(std::span<const std::uint8_t, hl::FramePrefix::kSize>(
                pending_.data() + used, hl::FramePrefix::kSize));
        if (!prefix.Usable() || prefix.length > kMaxFrame) {
            // Out of step with the service's frames: nothing more on this link can be read.
            DropConnection();
            return;
        }
        const std::size_t frame = hl::FramePrefix::kSize + prefix.length;
        if (pending_.size() - used < frame) {
            break;
        }
        const auto start = pending_.begin() + static_cast<std::ptrdiff_t>(used);
        // The recorded message is the frame body, without its prefix.
        Record(Message(start + hl::FramePrefix::kSize, start + static_cast<std::ptrdiff_t>(frame)));
        used += frame;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void TestHost::Record(Message message) {
    std::optional<std::uint32_t> acknowledge;
    std::string address;
    try {
        // A codec error from here or from the decoders below skips the bookkeeping, but the
        // message is still recorded in the block after the catch.
        const auto kind = static_cast<hl::MessageKind>(hl::ReadKind(message));
        std::lock_guard guard(lock_);
        if (kind == hl::MessageKind::DispatcherRegister) {
            address = std::string(hl::ReadSource(message));
            registered_.push_back(address);
            // Whatever value is set is sent back, but only the accepted value marks the address
            // active.
            acknowledge = acknowledgement_;
            if (acknowledge == kRegistrationAccepted) {
                activeRegistrations_.insert(address);
            }
        } else if (kind == hl::MessageKind::ResourceAccessTokenFlag1 ||
                   kind == hl::MessageKind::ResourceAccessTokenFlag0) {
            const auto link = hl::DecodeResourceAccessTokenLink(message);
            links_.emplace_back(link.resourcePath, link.accessTokenPath);
        }
    } catch (const hl::CodecError&) {
        // Kept as received; the test decides what a malformed message means.
    }
    {
        std::lock_guard guard(lock_);
        const std::optional<std::uint32_t> id = ReplyId(message);
        const auto awaited = id ? awaited_.find(*id) : awaited_.end();
        if (awaited != awaited_.end() && !awaited->second.has_value()) {
            // With history on, the waiting exchange gets a copy and history keeps the original.
            // With it off, the message is moved to the exchange, and the push_back below is
            // skipped.
            if (keepHistory_) {
                awaited->second = message;
            } else {
                awaited->second = std::move(message);
            }
        }
        if (keepHistory_) {
            received_.push_back(std::move(message));
        }
        changed_.notify_all();
    }
    // Sent after lock_ is released, taking only writeLock_, and addressed to the address that
    // registered.
    if (acknowledge) {
        Send(hl::Build(hl::DispatcherRegisterAck{
            .addresses = {.destination = address, .source = {}}, .value = *acknowledge}));
    }
}

}  // namespace pellan::devhost
