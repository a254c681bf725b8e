/*
 * Builds and publishes SecureData: MakeSecureData prepares an empty value, the caller seals it,
 * then PublishSecureData trades ownership for a handle.
 */
#include "engine/data/SecureData.h"

#include <new>

#include "engine/frame/EngineState.h"

namespace pellan {

SecureData* LookUpSecureData(EngineHandle handle) noexcept {
    // The type test has passed; the cast guards against anything else claiming that type.
    return dynamic_cast<SecureData*>(FindSecureData(handle));
}

EngineStatus MakeSecureData(SecureDataPtr& out) noexcept {
    SecureDataPtr data(new (std::nothrow) SecureData());
    if (!data) {
        return status::OutOfMemory;
    }
    try {
        const EngineStatus status = data->Initialise();
        if (IsError(status)) {
            return status;
        }
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    out = std::move(data);
    return kSuccess;
}

EngineStatus PublishSecureData(SecureDataPtr data, EngineHandle& outHandle) noexcept {
    HandleTable* table = Engine().handles.get();
    const EngineHandle handle = table != nullptr ? table->Insert(data.get()) : 0;
    if (handle == 0) {
        return status::OutOfMemory;
    }
    // Ownership moves to the table only after Insert succeeded; on handle 0 the object is released
    // on return.
    data.release();
    outHandle = handle;
    return kSuccess;
}

}  // namespace pellan
