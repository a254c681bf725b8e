#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "hostlink/endpoint/OutOfProcInterfaces.h"
#include "platform/UniqueFd.h"

namespace Quolm::VESKA::Common {

// Carries whole host messages over the host's Unix socket: writes framed messages, and runs one
// reader thread that connects (and reconnects after the host closes), hands every incoming
// message to the message sink and reports a closed link to the disconnect sink.
class NamedPipesCommunicator final : public IOutOfProcCommunicator {
  public:
    // Produces a connected socket whose server has been verified, or -1.
    using ConnectStep = std::function<int()>;

    enum class ReaderState { Idle, Connecting, Reading, Ended };

    // Frames announcing more than this are not allocated: the host's requests carry bodies of
    // a few hundred MiB at most, and a length beyond that means the stream cannot be trusted.
    static constexpr std::uint32_t kMaxIncomingMessage = 1U << 30;
    static constexpr auto kStopWait = std::chrono::milliseconds(100);
    static constexpr auto kReconnectPause = std::chrono::milliseconds(1000);

    NamedPipesCommunicator();
    explicit NamedPipesCommunicator(ConnectStep connect);
    ~NamedPipesCommunicator() override;

    NamedPipesCommunicator(const NamedPipesCommunicator&) = delete;
    NamedPipesCommunicator& operator=(const NamedPipesCommunicator&) = delete;

    // One frame, written whole under the write lock. False when no socket is open, the message
    // is empty or longer than a frame can announce, the write fails, or a stop interrupts it.
    bool Send(const std::uint8_t* data, std::size_t length) override;
    void SetMessageSink(IOutOfProcCommCallback* sink) override;
    void SetDisconnectSink(IOutOfProcCommCallback* sink) override;

    ReaderState State() const noexcept { return state_.load(); }

  private:
    enum class ReadResult { Done, Stopped, Closed };

    void ReaderLoop();
    // False when the stop ended the wait.
    bool PauseUnlessStopped(std::chrono::milliseconds wait) const;
    bool StopSignalled() const;
    void SignalStop() const;
    void ResetStop() const;
    ReadResult ReadExactly(int socket, std::uint8_t* out, std::size_t length) const;
    bool WriteAll(int socket, const std::uint8_t* data, std::size_t length) const;
    void Deliver(const std::uint8_t* data, std::size_t length);
    void Disconnect();

    ConnectStep connect_;
    pellan::UniqueFd stop_;
    // Replaced only by the reader, and only under the write lock, so a writer never sees a
    // descriptor that is closed or already reused.
    pellan::UniqueFd socket_;
    std::mutex closeLock_;
    std::mutex sinkLock_;
    std::mutex writeLock_;
    IOutOfProcCommCallback* disconnectSink_ = nullptr;
    IOutOfProcCommCallback* messageSink_ = nullptr;
    std::thread reader_;
    std::atomic<ReaderState> state_{ReaderState::Idle};
};

}  // namespace Quolm::VESKA::Common
