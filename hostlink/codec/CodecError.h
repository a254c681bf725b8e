#pragma once

#include <stdexcept>
#include <string_view>

namespace Quolm::VESKA::Common {

// The six ways building or reading a host message can fail. The host link never lets these
// escape to its users: a malformed incoming message is dropped, a refused outgoing one reports
// failure to the caller.
enum class CodecFault {
    BufferTooSmall,
    DestLenTooBig,
    SrcLenTooBig,
    SocketAddressLenTooBig,
    TokenLengthTooBig,
    TokenValueTooBig,
};

// The fixed text of each fault; the host's tooling matches on these exact strings.
std::string_view CodecFaultText(CodecFault fault) noexcept;

class CodecError : public std::runtime_error {
  public:
    explicit CodecError(CodecFault fault);

    CodecFault Fault() const noexcept { return fault_; }

  private:
    CodecFault fault_;
};

}  // namespace Quolm::VESKA::Common
