/*
 * Builds and reads the dispatcher registration and its acknowledgement. A registration goes to the
 * fixed dispatcher address from the address being registered, so decoding takes that address back
 * from the source field. Its body is a flag, a one-byte socket address length, the socket address
 * and a trailing constant. An acknowledgement carries one 32-bit value at the start of its body.
 */
#include "hostlink/codec/RegistrationMessages.h"

#include "hostlink/codec/EncodeSupport.h"
#include "hostlink/codec/FieldReader.h"
#include "hostlink/codec/Limits.h"

namespace Quolm::VESKA::Common {
namespace {

constexpr std::uint64_t kFlagOffset = 0;
constexpr std::uint64_t kSocketLengthOffset = 1;
constexpr std::uint64_t kSocketOffset = 2;
// Flag, socket address length and the trailing constant.
constexpr std::uint64_t kRegisterFixedPart = 3;
constexpr std::uint8_t kRegisterTrailer = 1;

constexpr std::uint64_t kAckValueOffset = 0;
constexpr std::uint32_t kAckBodyLength = 4;

MessageAddresses RegisterAddresses(const DispatcherRegister& message) {
    return {.destination = kDispatcherRegisterAddress, .source = message.address};
}

}  // namespace

std::uint64_t EncodedSize(const DispatcherRegister& message) {
    // Holds the socket address to its one-byte length field, so the cast in Encode keeps its
    // value; a 3-byte socket address gives a 6-byte body.
    CheckAddressLengths(kDispatcherRegisterAddress, message.address);
    CheckSocketAddressLength(message.socketAddress);
    return MessageSize(RegisterAddresses(message),
                       kRegisterFixedPart + message.socketAddress.size());
}

std::size_t Encode(std::span<std::uint8_t> out, const DispatcherRegister& message) {
    RequireRoom(out, EncodedSize(message));
    const auto socketLength = static_cast<std::uint8_t>(message.socketAddress.size());
    FieldWriter w(out);
    // The stated length leaves out the trailer: the 6-byte body of a 3-byte socket address is
    // stated as 5.
    PutMessageHeader(w, RegisterAddresses(message), socketLength + 2u,
                     MessageKind::DispatcherRegister);
    w.U8(message.flag);
    w.U8(socketLength);
    w.Text(message.socketAddress);
    w.U8(kRegisterTrailer);
    return w.Written();
}

Message Build(const DispatcherRegister& message) {
    return BuildExact(message);
}

DispatcherRegister DecodeDispatcherRegister(MessageBytes message) {
    const std::uint64_t b = BodyStart(message);
    const std::uint64_t socketLength = field::U8(message, b + kSocketLengthOffset);
    // The trailing constant must be there for the message to be whole; its value is the
    // sender's business.
    field::U8(message, b + kSocketOffset + socketLength);
    // The trailer read has already shown that the message reaches past every field taken here.
    return {.address = ReadSource(message),
            .flag = field::U8(message, b + kFlagOffset),
            .socketAddress = field::Text(message, b + kSocketOffset, socketLength)};
}

std::uint32_t ReadAcknowledgement(MessageBytes message) {
    return field::U32(message, BodyStart(message) + kAckValueOffset);
}

DispatcherRegisterAck DecodeDispatcherRegisterAck(MessageBytes message) {
    // The value is read before the addresses, so a body too short for it is refused first.
    const std::uint32_t value = ReadAcknowledgement(message);
    return {.addresses = ReadAddresses(message), .value = value};
}

std::uint64_t EncodedSize(const DispatcherRegisterAck& message) {
    return MessageSize(message.addresses, kAckBodyLength);
}

std::size_t Encode(std::span<std::uint8_t> out, const DispatcherRegisterAck& message) {
    RequireRoom(out, EncodedSize(message));
    FieldWriter w(out);
    PutMessageHeader(w, message.addresses, kAckBodyLength, MessageKind::DispatcherRegisterAck);
    w.U32(message.value);
    return w.Written();
}

Message Build(const DispatcherRegisterAck& message) {
    return BuildExact(message);
}

}  // namespace Quolm::VESKA::Common
