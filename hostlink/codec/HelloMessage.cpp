/*
 * Encodes and decodes the hello message: no addresses, and a 37-byte body of 4 version bytes, a
 * 32-byte name padded with zeros and one flag byte, making 46 bytes in all.
 */
#include "hostlink/codec/HelloMessage.h"

#include "hostlink/codec/CodecError.h"
#include "hostlink/codec/EncodeSupport.h"
#include "hostlink/codec/FieldReader.h"

namespace Quolm::VESKA::Common {
namespace {

constexpr std::uint64_t kVersionOffset = 0;
constexpr std::uint64_t kNameOffset = 4;
constexpr std::uint64_t kFlagOffset = 36;
constexpr std::uint32_t kHelloBodyLength = 37;

constexpr MessageAddresses kNoAddresses{};

// A view with no NUL is returned whole, because find then yields npos.
std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

}  // namespace

std::uint64_t EncodedSize(const Hello& message) {
    if (message.version.size() != kHelloVersion.size() ||
        UpToNul(message.name).size() > kHelloNameFieldSize) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
    return MessageSize(kNoAddresses, kHelloBodyLength);
}

std::size_t Encode(std::span<std::uint8_t> out, const Hello& message) {
    RequireRoom(out, EncodedSize(message));
    const std::string_view name = UpToNul(message.name);
    FieldWriter w(out);
    PutMessageHeader(w, kNoAddresses, kHelloBodyLength, MessageKind::Hello);
    w.Text(message.version);
    w.Text(name);
    // Pads the name to its fixed 32 bytes: a 3-byte name gets 29 zeros.
    w.Zeros(kHelloNameFieldSize - name.size());
    w.U8(message.flag);
    return w.Written();
}

Message Build(const Hello& message) {
    return BuildExact(message);
}

Hello DecodeHello(MessageBytes message) {
    const std::uint64_t b = BodyStart(message);
    // The flag is the body's last byte, so reading it first refuses a cut-short body before any
    // view is taken.
    const std::uint8_t flag = field::U8(message, b + kFlagOffset);
    return {.version = field::Text(message, b + kVersionOffset, kHelloVersion.size()),
            .name = UpToNul(field::Text(message, b + kNameOffset, kHelloNameFieldSize)),
            .flag = flag};
}

}  // namespace Quolm::VESKA::Common
