#pragma once

#include <cstddef>
#include <cstdint>

namespace Quolm::VESKA::Common {

class IOutOfProcCommCallback;

// A transport of whole host messages.
class IOutOfProcCommunicator {
  public:
    virtual ~IOutOfProcCommunicator() = default;
    // Writes one whole message; false when it could not be written completely.
    virtual bool Send(const std::uint8_t* data, std::size_t length) = 0;
    // A sink starts delivery (the reader starts); null stops delivery and waits for the reader
    // to end, so it must not be called from within a callback.
    virtual void SetMessageSink(IOutOfProcCommCallback* sink) = 0;
    virtual void SetDisconnectSink(IOutOfProcCommCallback* sink) = 0;
};

// The receiver of a transport's messages, called on the transport's single reader thread, one
// message at a time, in arrival order.
class IOutOfProcCommCallback {
  public:
    virtual ~IOutOfProcCommCallback() = default;
    // One whole message, or no data and length 0 when a connection has come up.
    virtual void OnMessage(IOutOfProcCommunicator* communicator, const std::uint8_t* data,
                           std::size_t length) = 0;
    virtual void OnDisconnected(IOutOfProcCommunicator* communicator) = 0;
};

}  // namespace Quolm::VESKA::Common
