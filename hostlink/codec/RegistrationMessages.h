#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "hostlink/codec/MessageHeader.h"

namespace Quolm::VESKA::Common {

// Kind 1: asks the host's dispatcher to route an address to this service. Sent to
// "dispatcher-register" from the address being registered. The stated body length is the
// socket address length + 2, one less than the body really holds.
struct DispatcherRegister {
    std::string_view address{};
    std::uint8_t flag = 1;
    std::string_view socketAddress{};  // at most 255 bytes
};

// Kind 7: the dispatcher's answer, sent to the registered address.
struct DispatcherRegisterAck {
    MessageAddresses addresses{};
    std::uint32_t value = 0;
};

std::uint64_t EncodedSize(const DispatcherRegister& message);
std::size_t Encode(std::span<std::uint8_t> out, const DispatcherRegister& message);
Message Build(const DispatcherRegister& message);
DispatcherRegister DecodeDispatcherRegister(MessageBytes message);

std::uint32_t ReadAcknowledgement(MessageBytes message);
DispatcherRegisterAck DecodeDispatcherRegisterAck(MessageBytes message);
// Acknowledgements travel host to service; the writer serves test peers and the fuzzer.
std::uint64_t EncodedSize(const DispatcherRegisterAck& message);
std::size_t Encode(std::span<std::uint8_t> out, const DispatcherRegisterAck& message);
Message Build(const DispatcherRegisterAck& message);

}  // namespace Quolm::VESKA::Common
