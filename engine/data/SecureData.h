#pragma once

#include <memory>

#include "engine/frame/EngineObject.h"
#include "engine/frame/EngineStatus.h"
#include "engine/plugins/sealing/SealedValue.h"

namespace pellan {

// The engine's protected value as the handle table holds it: an EngineObject whose sealed
// state (policy, owner records, tag, encrypted payload) is its SealedValue. Destroying it wipes
// the payload, tag and owner records.
class SecureData final : public EngineObject, public SealedValue {
  public:
    SecureData() noexcept = default;

    EngineObjectType type() const override { return EngineObjectType::SecureData; }
    void release() override { delete this; }
    // Whether the plaintext may be read back (noRead clear); request bodies ask before they
    // place a value.
    virtual bool readable() const { return !policy().noRead(); }
};

struct SecureDataReleaser {
    void operator()(SecureData* data) const noexcept { data->release(); }
};
using SecureDataPtr = std::unique_ptr<SecureData, SecureDataReleaser>;

// The live SecureData behind handle, or null (handle 0, unknown, stale or another type).
SecureData* LookUpSecureData(EngineHandle handle) noexcept;

// A new, empty SecureData with its sealing state ready: OutOfMemory when it cannot be made,
// otherwise SealedValue::Initialise's status. out stays null on failure.
EngineStatus MakeSecureData(SecureDataPtr& out) noexcept;

// Hands a finished object to the handle table and its handle to the caller. OutOfMemory when
// the table is full or missing; the object is released then.
EngineStatus PublishSecureData(SecureDataPtr data, EngineHandle& outHandle) noexcept;

}  // namespace pellan
