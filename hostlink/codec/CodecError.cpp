/*
 * Supplies the fixed text for each CodecFault. CodecError uses that text as its runtime_error
 * message and keeps the fault for Fault().
 */
#include "hostlink/codec/CodecError.h"

#include <string>

namespace Quolm::VESKA::Common {

std::string_view CodecFaultText(CodecFault fault) noexcept {
    switch (fault) {
        case CodecFault::BufferTooSmall:
            return "buffer too small";
        case CodecFault::DestLenTooBig:
            return "Dest Len Too Big";
        case CodecFault::SrcLenTooBig:
            return "Src Len Too Big";
        case CodecFault::SocketAddressLenTooBig:
            return "socketAddress Len Too Big";
        case CodecFault::TokenLengthTooBig:
            return "ratToRevoke length is too big";
        case CodecFault::TokenValueTooBig:
            return "ratToRevoke value is too big";
    }
    // Reached only for a value outside the six enumerators, which reads as "buffer too small".
    return "buffer too small";
}

CodecError::CodecError(CodecFault fault)
    : std::runtime_error(std::string(CodecFaultText(fault))), fault_(fault) {}

}  // namespace Quolm::VESKA::Common
