// Creating, re-sealing and destroying protected values.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "engine/Engine.h"
#include "engine/data/SecureData.h"
#include "engine/frame/EngineContext.h"
#include "engine/frame/EngineState.h"
#include "engine/frame/EntryPoint.h"
#include "engine/policy/AccessPolicy.h"
#include "engine/policy/WebOwners.h"

using pellan::LookUpSecureData;
using pellan::RunEntryPoint;
using pellan::SecureData;
using pellan::SecureDataPtr;
namespace status = pellan::status;

namespace {

// Plaintexts and tags may not exceed this many bytes.
constexpr std::uint32_t kMaxValueLength = 0x19000000;

// Resolves an optional extra-key handle: 0 names none; anything else must be a live SecureData.
bool ResolveExtraKey(EngineHandle handle, SecureData*& extraKey) {
    // Cleared first so a handle that fails to resolve leaves no stale pointer behind.
    extraKey = nullptr;
    if (handle == 0) {
        return true;
    }
    extraKey = LookUpSecureData(handle);
    return extraKey != nullptr;
}

// A new value is published only once seal has filled it; on any failure it is released and the
// caller's handle stays 0.
template <typename Seal>
EngineStatus MakeAndPublish(EngineHandle& outHandle, Seal&& seal) {
    // SecureDataPtr releases the object on each early return below, so a value that MakeSecureData
    // or seal rejects never reaches the handle table.
    SecureDataPtr object;
    EngineStatus status = pellan::MakeSecureData(object);
    if (pellan::IsError(status)) {
        return status;
    }
    status = seal(*object);
    if (pellan::IsError(status)) {
        return status;
    }
    // PublishSecureData releases the object itself when the table has no room, so outHandle is set
    // only on success.
    return pellan::PublishSecureData(std::move(object), outHandle);
}

}  // namespace

EngineStatus SecureDataCreateFromData(std::uint32_t dataLength, const std::uint8_t* data,
                                      std::uint32_t tagLength, const std::uint8_t* tag,
                                      const SecureDataPolicy* policy, EngineHandle extraKey,
                                      std::uint64_t creator, std::uint32_t ownerCount,
                                      const std::uint64_t* owners, const char* webOwners,
                                      EngineHandle* outHandle) {
    return RunEntryPoint([&]() -> EngineStatus {
        // Zeroed before any check, so every failure, including the size and null checks below,
        // leaves the caller's handle at 0.
        if (outHandle != nullptr) {
            *outHandle = 0;
        }
        // Sizes are tested before pointers: dataLength 0 with data null answers SizeOutOfRange,
        // not NullArgument; an empty tag may come with a null pointer.
        if (dataLength == 0 || dataLength > kMaxValueLength || tagLength > kMaxValueLength) {
            return status::SizeOutOfRange;
        }
        if (data == nullptr || (tagLength != 0 && tag == nullptr) || outHandle == nullptr) {
            return status::NullArgument;
        }
        if (policy == nullptr) {
            return status::NullArgument;
        }
        // Exactly one owner record is accepted; 0 or 2 both answer UnsupportedOwnerCount.
        if (ownerCount != 1) {
            return status::UnsupportedOwnerCount;
        }
        if (owners == nullptr || webOwners == nullptr) {
            return status::NullArgument;
        }
        // Never read further than one byte past the longest text allowed.
        const std::size_t webOwnersLength = ::strnlen(webOwners, pellan::kMaxWebOwnersText + 1);
        // strnlen stops at kMaxWebOwnersText + 1, so a length past the limit means the text is too
        // long or not terminated within the bound; an empty text is rejected too.
        if (webOwnersLength == 0 || webOwnersLength > pellan::kMaxWebOwnersText) {
            return status::InvalidWebOwners;
        }
        const pellan::EngineState& engine = pellan::Engine();
        if (!engine.context) {
            return status::OutOfMemory;
        }
        // Only creator 0 is accepted, and only once the context holds a device identity.
        if (creator != 0 || engine.context->identity() == nullptr) {
            return status::AccessDenied;
        }
        SecureData* key = nullptr;
        // A nonzero extraKey that does not resolve to a live SecureData fails here, before any
        // object is allocated.
        if (!ResolveExtraKey(extraKey, key)) {
            return status::InvalidHandle;
        }
        // outHandle was checked non-null above, so dereferencing it here is covered.
        return MakeAndPublish(*outHandle, [&](SecureData& object) {
            return object.SealNew({data, dataLength}, {tag, tagLength}, *policy,
                                  {owners, ownerCount},
                                  std::string_view(webOwners, webOwnersLength), key);
        });
    });
}

EngineStatus SecureDataCreateFromSealedData(std::uint32_t blobLength, const std::uint8_t* blob,
                                            EngineHandle extraKey, EngineHandle* outHandle) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outHandle != nullptr) {
            *outHandle = 0;
        }
        // An empty blob is reported before the null check, so blobLength 0 with blob null answers
        // InvalidSealedData.
        if (blobLength == 0) {
            return status::InvalidSealedData;
        }
        if (blob == nullptr || outHandle == nullptr) {
            return status::NullArgument;
        }
        SecureData* key = nullptr;
        if (!ResolveExtraKey(extraKey, key)) {
            return status::InvalidHandle;
        }
        return MakeAndPublish(*outHandle, [&](SecureData& object) {
            return object.Import({blob, blobLength}, key);
        });
    });
}

EngineStatus SecureDataChangeExtraKey(EngineHandle data, EngineHandle newExtraKey) {
    return RunEntryPoint([&]() -> EngineStatus {
        SecureData* object = LookUpSecureData(data);
        // Unlike creation, handle 0 does not mean no key here: LookUpSecureData returns null for
        // it, so the call answers InvalidHandle.
        SecureData* key = LookUpSecureData(newExtraKey);
        if (object == nullptr || key == nullptr) {
            return status::InvalidHandle;
        }
        return object->ChangeExtraKey(key);
    });
}

EngineStatus SecureDataDestroy(EngineHandle data) {
    return RunEntryPoint([&]() -> EngineStatus {
        SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        // The handle leaves the table before the object is released, so the table never holds a
        // pointer to a released object.
        pellan::Engine().handles->Remove(data);
        object->release();
        return pellan::kSuccess;
    });
}
