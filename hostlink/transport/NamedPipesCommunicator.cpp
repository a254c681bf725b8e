#include "hostlink/transport/NamedPipesCommunicator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "hostlink/codec/FramePrefix.h"
#include "hostlink/codec/Limits.h"
#include "hostlink/codec/MessageHeader.h"
#include "hostlink/transport/PipeEndpoint.h"

namespace Quolm::VESKA::Common {
namespace {

// Waits until the socket is ready for `events` or the stop is signalled; true when the stop
// ended the wait (or the wait itself failed, which would otherwise spin).
bool WaitOrStop(int socket, short events, int stop) {
    pollfd fds[2] = {{.fd = stop, .events = POLLIN, .revents = 0},
                     {.fd = socket, .events = events, .revents = 0}};
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return true;
        }
    }
    return (fds[0].revents & POLLIN) != 0;
}

}  // namespace

NamedPipesCommunicator::NamedPipesCommunicator() : NamedPipesCommunicator(ConnectEndpoint) {}

NamedPipesCommunicator::NamedPipesCommunicator(ConnectStep connect)
    : connect_(std::move(connect)), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!stop_.valid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

NamedPipesCommunicator::~NamedPipesCommunicator() {
    SetMessageSink(nullptr);
    SetDisconnectSink(nullptr);
}

bool NamedPipesCommunicator::StopSignalled() const {
    pollfd fd{.fd = stop_.get(), .events = POLLIN, .revents = 0};
    return poll(&fd, 1, 0) > 0;
}

void NamedPipesCommunicator::SignalStop() const {
    const std::uint64_t one = 1;
    // The counter only has to become non-zero; a full counter is signalled already.
    [[maybe_unused]] const auto written = write(stop_.get(), &one, sizeof(one));
}

void NamedPipesCommunicator::ResetStop() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(stop_.get(), &count, sizeof(count));
}

bool NamedPipesCommunicator::PauseUnlessStopped(std::chrono::milliseconds wait) const {
    pollfd fd{.fd = stop_.get(), .events = POLLIN, .revents = 0};
    const int ready = poll(&fd, 1, static_cast<int>(wait.count()));
    return !(ready > 0 || (ready < 0 && errno != EINTR));
}

bool NamedPipesCommunicator::Send(const std::uint8_t* data, std::size_t length) {
    // A zero length would stop the host's reader and a longer one could not be delimited; either
    // would leave the stream out of step, so neither is written.
    if (data == nullptr || length == 0 || length > kMaxMessageLength) {
        return false;
    }
    std::array<std::uint8_t, FramePrefix::kSize> prefix{};
    WriteFramePrefix(prefix, length);
    std::lock_guard guard(writeLock_);
    return socket_.valid() && WriteAll(socket_.get(), prefix.data(), prefix.size()) &&
           WriteAll(socket_.get(), data, length);
}

bool NamedPipesCommunicator::WriteAll(int socket, const std::uint8_t* data,
                                      std::size_t length) const {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t sent =
            ::send(socket, data + written, length - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitOrStop(socket, POLLOUT, stop_.get())) {
                return false;
            }
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

NamedPipesCommunicator::ReadResult NamedPipesCommunicator::ReadExactly(int socket,
                                                                       std::uint8_t* out,
                                                                       std::size_t length) const {
    std::size_t got = 0;
    while (got < length) {
        if (WaitOrStop(socket, POLLIN, stop_.get())) {
            return ReadResult::Stopped;
        }
        const ssize_t read = ::recv(socket, out + got, length - got, MSG_DONTWAIT);
        if (read > 0) {
            got += static_cast<std::size_t>(read);
        } else if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        } else {
            // End of stream, or a reset: either way the host is gone.
            return ReadResult::Closed;
        }
    }
    return ReadResult::Done;
}

void NamedPipesCommunicator::SetMessageSink(IOutOfProcCommCallback* sink) {
    {
        // Waits for a delivery in progress.
        std::lock_guard guard(sinkLock_);
        messageSink_ = sink;
    }
    // A reader left over (even one that ended on its own) is stopped and joined before another
    // starts, so there is never more than one.
    SignalStop();
    if (reader_.joinable()) {
        reader_.join();
    }
    if (sink != nullptr) {
        ResetStop();
        reader_ = std::thread(&NamedPipesCommunicator::ReaderLoop, this);
    }
}

void NamedPipesCommunicator::SetDisconnectSink(IOutOfProcCommCallback* sink) {
    std::lock_guard guard(closeLock_);
    disconnectSink_ = sink;
}

void NamedPipesCommunicator::Deliver(const std::uint8_t* data, std::size_t length) {
    std::lock_guard guard(sinkLock_);
    if (messageSink_ != nullptr) {
        try {
            messageSink_->OnMessage(this, data, length);
        } catch (...) {
            // The sink's failure costs one message, never the reader.
        }
    }
}

void NamedPipesCommunicator::Disconnect() {
    // shutdown() is safe while a writer may be using the socket, and makes it fail at once
    // instead of waiting for buffer space that will never come.
    ::shutdown(socket_.get(), SHUT_RDWR);
    {
        std::lock_guard guard(closeLock_);
        if (disconnectSink_ != nullptr) {
            try {
                disconnectSink_->OnDisconnected(this);
            } catch (...) {
                // The link is down whatever the sink thinks of it.
            }
        }
    }
    std::lock_guard guard(writeLock_);
    socket_.reset();
}

void NamedPipesCommunicator::ReaderLoop() {
    for (;;) {
        if (!socket_.valid()) {
            state_ = ReaderState::Connecting;
            for (;;) {
                if (StopSignalled()) {
                    state_ = ReaderState::Ended;
                    return;
                }
                const int socket = connect_ ? connect_() : -1;
                if (socket >= 0) {
                    std::lock_guard guard(writeLock_);
                    socket_.reset(socket);
                    break;
                }
                if (!PauseUnlessStopped(kStopWait) || !PauseUnlessStopped(kReconnectPause)) {
                    state_ = ReaderState::Ended;
                    return;
                }
            }
            Deliver(nullptr, 0);
        }
        state_ = ReaderState::Reading;

        std::array<std::uint8_t, FramePrefix::kSize> prefixBytes{};
        ReadResult result = ReadExactly(socket_.get(), prefixBytes.data(), prefixBytes.size());
        if (result == ReadResult::Closed) {
            Disconnect();
            continue;
        }
        const FramePrefix prefix = ReadFramePrefix(prefixBytes);
        if (result == ReadResult::Stopped || !prefix.Usable()) {
            // Past a bad prefix the stream is out of step with its frames; the socket stays
            // open but nothing more is read from it.
            state_ = ReaderState::Ended;
            return;
        }

        // An announced length that is absurd or cannot be allocated is the host's fault, not a
        // reason to end the process: the link is dropped and made again.
        Message message;
        try {
            if (prefix.length > kMaxIncomingMessage) {
                throw std::bad_alloc();
            }
            message.resize(prefix.length);
        } catch (const std::bad_alloc&) {
            Disconnect();
            continue;
        }
        result = ReadExactly(socket_.get(), message.data(), message.size());
        if (result == ReadResult::Closed) {
            Disconnect();
            continue;
        }
        if (result == ReadResult::Stopped) {
            state_ = ReaderState::Ended;
            return;
        }
        Deliver(message.data(), message.size());
    }
}

}  // namespace Quolm::VESKA::Common
