#pragma once

#include <cstdint>

// The 32-bit result of every engine operation: 0 for success, (code << 12) | 3 for an error.
using EngineStatus = std::uint32_t;

// (slot index << 32) | object id; 0 is never a valid handle.
using EngineHandle = std::uint64_t;

// The complete table of error codes, the one place they are defined. Web replies carry these
// numbers as "errorCode", so they are part of the external interface.
#define PELLAN_ERROR_CODES(X) \
    X(StorageIoFailed, 1) \
    X(OutOfMemory, 2) \
    X(InvalidStorageId, 3) \
    X(UnsupportedOwnerCount, 4) \
    X(AccessDenied, 5) \
    X(UnsupportedPolicy, 6) \
    X(SizeOutOfRange, 7) \
    X(InvalidSealedData, 8) \
    X(InvalidHandle, 9) \
    X(UnsupportedStorageType, 10) \
    X(StorageIdMismatch, 11) \
    X(NotPermittedByPolicy, 13) \
    X(InvalidWebOwners, 14) \
    X(ConnectFailed, 16) \
    X(Timeout, 17) \
    X(TransferFailed, 18) \
    X(InvalidDescriptor, 19) \
    X(InvalidDescriptorPath, 20) \
    X(InvalidTimeout, 22) \
    X(InvalidRequestFormat, 24) \
    X(InvalidRequestBody, 26) \
    X(InvalidResponseBody, 27) \
    X(InvalidUrl, 29) \
    X(InvalidMethod, 30) \
    X(InvalidServerKey, 32) \
    X(TlsFailed, 33) \
    X(StringTooLong, 34) \
    X(WrongSessionState, 35) \
    X(Aborted, 36) \
    X(GeneralFailure, 1000) \
    X(NotImplemented, 1003) \
    X(NullArgument, 1006) \
    X(BufferTooSmall, 1007) \
    X(CopyFailed, 1008) \
    X(CryptoFailed, 1009) \
    X(InvalidTokenData, 1010) \
    X(TokenKindMismatch, 1011)

namespace pellan {

enum class ErrorCode : std::uint32_t {
#define PELLAN_ENUM(name, code) name = code,
    PELLAN_ERROR_CODES(PELLAN_ENUM)
#undef PELLAN_ENUM
};

inline constexpr EngineStatus kStatusKindMask = 3;
inline constexpr EngineStatus kStatusError = 3;
inline constexpr unsigned kStatusCodeShift = 12;

inline constexpr EngineStatus kSuccess = 0;

constexpr EngineStatus MakeError(ErrorCode code) {
    return (static_cast<EngineStatus>(code) << kStatusCodeShift) | kStatusError;
}

constexpr bool IsError(EngineStatus status) {
    return (status & kStatusKindMask) == kStatusError;
}

// The code a web reply reports: the status without its low twelve bits when either kind bit is
// set, 0 otherwise.
constexpr std::uint32_t StatusCode(EngineStatus status) {
    return (status & kStatusKindMask) != 0 ? status >> kStatusCodeShift : 0;
}

// Entry points turn every non-error result of their internal steps into 0.
constexpr EngineStatus FinalStatus(EngineStatus status) {
    return IsError(status) ? status : kSuccess;
}

// The status words, named after their codes: status::InvalidHandle == 0x9003.
namespace status {
#define PELLAN_STATUS(name, code) inline constexpr EngineStatus name = MakeError(ErrorCode::name);
PELLAN_ERROR_CODES(PELLAN_STATUS)
#undef PELLAN_STATUS
}  // namespace status

// The code's name as in the table ("InvalidHandle"), or nullptr for a number that is not a code
// of this system.
const char* ErrorCodeName(std::uint32_t code);

}  // namespace pellan
