#pragma once

#include <cstdint>

namespace Quolm::VESKA::Common {

// Results of the operation tables.
inline constexpr std::int32_t kCpOk = 0;
inline constexpr std::int32_t kCpFailed = -1;
inline constexpr std::int32_t kCpHostNotInstalled = -3;

enum class LinkState : std::int32_t {
    Disconnected = 0,
    Connected = 1,
};

// The endpoint's operation table. Every operation takes the table itself last; texts are
// NUL-terminated. A null table, or one that is not a live endpoint's, gives kCpFailed.
struct CpObject {
    static constexpr std::uint64_t kSizeTag = 200;

    std::uint64_t size = kSizeTag;
    void* context = nullptr;
    // 0 once the host acknowledged the address, -1 otherwise. The second argument is unused.
    std::int32_t (*Register)(const char* address, const void* unused, CpObject* self) = nullptr;
    std::int32_t (*RegisterFlag0)(const char* address, CpObject* self) = nullptr;
    std::int32_t (*RevokeToken)(const char* token, CpObject* self) = nullptr;
    std::int32_t (*LinkAccessToken)(const char* resourcePath, const char* accessTokenPath,
                                    CpObject* self) = nullptr;
    std::int32_t (*LinkAccessTokenFlag0)(const char* resourcePath, const char* accessTokenPath,
                                         CpObject* self) = nullptr;
    std::int32_t (*SendData)(std::uint64_t connection, std::uint32_t length, const void* data,
                             CpObject* self) = nullptr;
    std::int32_t (*CloseConnection)(std::uint64_t connection, const void* unused,
                                    CpObject* self) = nullptr;
    std::int32_t (*SendCommandResponse)(std::uint64_t requestId, std::uint16_t status,
                                        std::uint32_t headerLength, const char* headers,
                                        std::uint32_t bodyLength, const char* body,
                                        CpObject* self) = nullptr;
    std::int32_t (*SendAuthorizationResponse)(std::uint64_t requestId, std::uint16_t status,
                                              std::uint32_t headerLength, const char* headers,
                                              std::uint32_t bodyLength, const char* body,
                                              CpObject* self) = nullptr;
    // The LinkState as an integer. The argument is unused.
    std::int32_t (*GetState)(const void* unused, CpObject* self) = nullptr;
};

// The user's callback table, kept (not copied) for the endpoint's lifetime. A null callback
// means the matching messages are ignored. Texts and data are valid only during the call; the
// results are ignored.
struct CpCallbacks {
    static constexpr std::uint64_t kSize = 64;

    std::uint64_t size = kSize;
    void* context = nullptr;
    std::int32_t (*CommandRequestArrived)(std::uint32_t requestId, const char* method,
                                          const char* target, const char* headers,
                                          std::uint32_t bodyLength, const std::uint8_t* body,
                                          CpCallbacks* self) = nullptr;
    // `destination` is the message's destination address; the request's target is not handed on.
    std::int32_t (*AuthorizationRequestArrived)(std::uint32_t requestId, const char* method,
                                                const char* destination, const char* headers,
                                                std::uint32_t bodyLength, const std::uint8_t* body,
                                                CpCallbacks* self) = nullptr;
    std::int32_t (*ConnectionOpened)(std::uint64_t connection, std::uint8_t openByte,
                                     std::uint64_t openWord, const char* destination,
                                     CpCallbacks* self) = nullptr;
    std::int32_t (*ConnectionClosed)(std::uint64_t connection, const char* empty,
                                     const char* reason, CpCallbacks* self) = nullptr;
    std::int32_t (*ConnectionDataArrived)(std::uint64_t connection, std::uint32_t length,
                                          const std::uint8_t* data, CpCallbacks* self) = nullptr;
    std::int32_t (*LinkStateChanged)(std::int32_t state, CpCallbacks* self) = nullptr;
};
static_assert(sizeof(CpCallbacks) == CpCallbacks::kSize);

}  // namespace Quolm::VESKA::Common
