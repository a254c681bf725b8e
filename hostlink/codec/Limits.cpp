#include "hostlink/codec/Limits.h"

#include "hostlink/codec/CodecError.h"

namespace Quolm::VESKA::Common {

void CheckAddressLengths(std::string_view destination, std::string_view source) {
    if (destination.size() > kMaxAddressLength) {
        throw CodecError(CodecFault::DestLenTooBig);
    }
    if (source.size() > kMaxAddressLength) {
        throw CodecError(CodecFault::SrcLenTooBig);
    }
}

void CheckSocketAddressLength(std::string_view socketAddress) {
    if (socketAddress.size() > kMaxSocketAddressLength) {
        throw CodecError(CodecFault::SocketAddressLenTooBig);
    }
}

void CheckRevokedTokenLength(std::string_view token) {
    // A length that does not fit 16 bits at all is a bad value; one that fits but sets the
    // reserved top bit is a bad length.
    if (token.size() > kMax16BitLength) {
        throw CodecError(CodecFault::TokenValueTooBig);
    }
    if (token.size() > kMaxRevokedTokenLength) {
        throw CodecError(CodecFault::TokenLengthTooBig);
    }
}

void CheckFits16(std::uint64_t length) {
    if (length > kMax16BitLength) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
}

void CheckFits32(std::uint64_t length) {
    if (length > kMax32BitLength) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
}

std::uint64_t CheckMessageLength(std::uint64_t total) {
    if (total > kMaxMessageLength) {
        throw CodecError(CodecFault::BufferTooSmall);
    }
    return total;
}

}  // namespace Quolm::VESKA::Common
