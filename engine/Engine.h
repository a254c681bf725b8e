#pragma once

// The engine's calling interface: free functions over plain values, byte pointers with explicit
// sizes, terminated texts and handles. Every one returns 0 or an error status
// (engine/frame/EngineStatus.h) and never throws. Results of variable size are fetched by a size
// query followed by a copy into the caller's buffer. All of them are serialised by the engine
// lock and answer GeneralFailure until EngineInitialize has succeeded once.

#include <cstdint>

#include "engine/frame/EngineStatus.h"
#include "engine/policy/SecureDataPolicy.h"

using pellan::SecureDataPolicy;

// Start-up: settings from the machine, providers, handle table, device identity, URL allow-list.
EngineStatus EngineInitialize();

// Protected data.
EngineStatus SecureDataCreateFromData(std::uint32_t dataLength, const std::uint8_t* data,
                                      std::uint32_t tagLength, const std::uint8_t* tag,
                                      const SecureDataPolicy* policy, EngineHandle extraKey,
                                      std::uint64_t creator, std::uint32_t ownerCount,
                                      const std::uint64_t* owners, const char* webOwners,
                                      EngineHandle* outHandle);
EngineStatus SecureDataCreateFromSealedData(std::uint32_t blobLength, const std::uint8_t* blob,
                                            EngineHandle extraKey, EngineHandle* outHandle);
EngineStatus SecureDataChangeExtraKey(EngineHandle data, EngineHandle newExtraKey);
EngineStatus SecureDataGetDataSize(EngineHandle data, std::uint32_t* outLength);
EngineStatus SecureDataGetData(EngineHandle data, std::uint32_t bufferSize, std::uint8_t* buffer);
EngineStatus SecureDataGetPolicy(EngineHandle data, SecureDataPolicy* outPolicy);
EngineStatus SecureDataGetTagSize(EngineHandle data, std::uint32_t* outLength);
EngineStatus SecureDataGetTag(EngineHandle data, std::uint32_t bufferSize, std::uint8_t* buffer);
EngineStatus SecureDataGetSealedDataSize(EngineHandle data, std::uint32_t* outLength);
EngineStatus SecureDataGetSealedData(EngineHandle data, std::uint32_t bufferSize,
                                     std::uint8_t* buffer);
EngineStatus SecureDataGetOwnersCount(EngineHandle data, std::uint32_t* outCount);
// bufferSize counts bytes; the buffer receives the owner values.
EngineStatus SecureDataGetOwners(EngineHandle data, std::uint32_t bufferSize,
                                 std::uint64_t* buffer);
EngineStatus SecureDataGetCreator(EngineHandle data, std::uint64_t* outCreator);
EngineStatus SecureDataGetWebOwnersSize(EngineHandle data, std::uint32_t* outSize);
EngineStatus SecureDataGetWebOwners(EngineHandle data, std::uint32_t bufferSize, char* buffer);
EngineStatus SecureDataDestroy(EngineHandle data);

// Protected storage; ids are terminated UTF-16 texts.
EngineStatus SecureStorageRead(const char16_t* id, std::uint32_t storageType, EngineHandle extraKey,
                               EngineHandle* outHandle);
EngineStatus SecureStorageWrite(const char16_t* id, std::uint32_t storageType, EngineHandle data);
EngineStatus SecureStorageDelete(const char16_t* id, std::uint32_t storageType);

// Protected transport. Sizes reported by a send include the terminator, ready to be used as the
// buffer sizes of the two fetches.
EngineStatus SecureTransportOpen(const char* url, const char* serverKey, std::uint32_t method,
                                 std::uint32_t timeout, EngineHandle* outHandle);
EngineStatus SecureTransportSetURL(EngineHandle session, const char* url, const char* serverKey);
EngineStatus SecureTransportSetMethod(EngineHandle session, std::uint32_t method);
EngineStatus SecureTransportSetHeaders(EngineHandle session, const char* headers);
EngineStatus SecureTransportSendRequest(EngineHandle session, const char* requestBody,
                                        std::uint32_t requestFormat, const char* descriptors,
                                        std::uint32_t* outHttpStatus, std::uint32_t* outHeaderSize,
                                        std::uint32_t* outBodySize);
EngineStatus SecureTransportGetResponseHeader(EngineHandle session, std::uint32_t bufferSize,
                                              char* buffer);
EngineStatus SecureTransportGetResponseBody(EngineHandle session, std::uint32_t bufferSize,
                                            char* buffer);
EngineStatus SecureTransportAbort(EngineHandle session);
EngineStatus SecureTransportDestroy(EngineHandle session);
