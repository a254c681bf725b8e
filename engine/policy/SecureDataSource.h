#pragma once

#include <cstdint>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/policy/AccessKind.h"

namespace pellan {

// How the sealing provider and request bodies reach a protected value without going through
// the entry points. The caller holds the engine lock.
class SecureDataSource {
  public:
    // Copies the plaintext into buffer after the access check: NullArgument for a null buffer,
    // BufferTooSmall when bufferSize is below the plain size, then the check's refusal.
    virtual void readPlaintext(EngineStatus& status, const Access& access, std::uint32_t bufferSize,
                               std::uint8_t* buffer) = 0;
    virtual std::uint32_t getPayloadSize() = 0;
    // A new AssociatedData for the value's current state; its length is the buffer's.
    virtual void buildAssociatedData(EngineStatus& status, SecureBuffer& associatedData) = 0;
    // Replaces the payload with count bytes, which must be exactly the payload size:
    // NullArgument for null bytes or count 0, BufferTooSmall below, CopyFailed above it.
    virtual void setPayload(EngineStatus& status, const std::uint8_t* bytes,
                            std::uint32_t count) = 0;
    // NullArgument for a null plainSize.
    virtual void getPlainSize(EngineStatus& status, std::uint32_t* plainSize) = 0;

  protected:
    SecureDataSource() = default;
    SecureDataSource(const SecureDataSource&) = default;
    SecureDataSource& operator=(const SecureDataSource&) = default;
    // Never destroyed through this face: the value's own object owns it.
    ~SecureDataSource() = default;
};

}  // namespace pellan
