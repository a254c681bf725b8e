// Protected values kept as sealed blobs in storage items across restarts.

#include <cstdint>
#include <new>

#include "engine/Engine.h"
#include "engine/data/SecureData.h"
#include "engine/frame/EngineState.h"
#include "engine/frame/EntryPoint.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/registry/ProviderRegistry.h"
#include "engine/plugins/storage/StorageFactory.h"
#include "engine/policy/AccessKind.h"

using pellan::LookUpSecureData;
using pellan::RunEntryPoint;
using pellan::SecureBuffer;
using pellan::SecureData;
using pellan::SecureDataPtr;
using pellan::StorageProviderPtr;
namespace status = pellan::status;

namespace {

// The only kind of store: items in files under the data directory.
constexpr std::uint32_t kFileStorage = 0;

// The checks every storage entry point starts with.
EngineStatus CheckItemArguments(const char16_t* id, std::uint32_t storageType) {
    // id is checked before storageType, so a call with both wrong reports InvalidStorageId.
    if (id == nullptr) {
        return status::InvalidStorageId;
    }
    if (storageType != kFileStorage) {
        return status::UnsupportedStorageType;
    }
    return pellan::kSuccess;
}

// The storage provider for the item named id, from the registry's storage factory.
EngineStatus OpenItem(const char16_t* id, StorageProviderPtr& item) {
    // A missing registry or a registry without a storage factory both give GeneralFailure.
    const auto& providers = pellan::Engine().providers;
    auto* factory =
        providers ? providers->Fetch<pellan::StorageFactory>(pellan::ProviderKind::StorageFactory)
                  : nullptr;
    if (factory == nullptr) {
        return status::GeneralFailure;
    }
    EngineStatus status = pellan::kSuccess;
    pellan::StorageProvider* made = nullptr;
    // The provider goes into item before status is looked at, so one handed out alongside an error
    // is still owned by item; a success with no provider becomes GeneralFailure.
    factory->CreateStorage(status, id, &made);
    item.reset(made);
    if (!pellan::IsError(status) && !item) {
        return status::GeneralFailure;
    }
    return status;
}

// A buffer of size bytes; OutOfMemory when it cannot be had.
EngineStatus Allocate(std::uint32_t size, SecureBuffer& buffer) {
    try {
        // A bad_alloc from the buffer becomes OutOfMemory, since these functions report through
        // statuses.
        buffer = SecureBuffer(size);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return pellan::kSuccess;
}

// Reads the whole item and imports it into object.
EngineStatus ImportItem(pellan::StorageProvider& item, SecureData& object, SecureData* extraKey) {
    EngineStatus status = pellan::kSuccess;
    std::uint32_t size = 0;
    item.GetSize(status, &size);
    if (pellan::IsError(status)) {
        return status;
    }
    // An empty item cannot hold a sealed blob, so it counts as an I/O failure rather than as empty
    // data.
    if (size == 0) {
        return status::StorageIoFailed;
    }
    SecureBuffer blob;
    status = Allocate(size, blob);
    if (pellan::IsError(status)) {
        return status;
    }
    // The buffer has exactly the reported size, so the whole item is read in one call.
    item.Read(status, blob.data(), blob.size());
    if (pellan::IsError(status)) {
        return status;
    }
    // extraKey is null when the caller passed handle 0; Import then gets no extra key.
    return object.Import(blob.span(), extraKey);
}

}  // namespace

EngineStatus SecureStorageRead(const char16_t* id, std::uint32_t storageType, EngineHandle extraKey,
                               EngineHandle* outHandle) {
    return RunEntryPoint([&]() -> EngineStatus {
        EngineStatus status = CheckItemArguments(id, storageType);
        if (pellan::IsError(status)) {
            return status;
        }
        // Checked after the id and storage type, so a null id reports InvalidStorageId even when
        // outHandle is also null.
        if (outHandle == nullptr) {
            return status::NullArgument;
        }
        *outHandle = 0;
        SecureData* key = nullptr;
        // Handle 0 means no extra key; any other value must name live secure data, or the call
        // fails with InvalidHandle before storage is opened.
        if (extraKey != 0) {
            key = LookUpSecureData(extraKey);
            if (key == nullptr) {
                return status::InvalidHandle;
            }
        }
        StorageProviderPtr item;
        status = OpenItem(id, item);
        if (pellan::IsError(status)) {
            return status;
        }
        // object owns the new secure data until PublishSecureData takes it; on an earlier error it
        // is dropped and *outHandle stays 0.
        SecureDataPtr object;
        status = pellan::MakeSecureData(object);
        if (pellan::IsError(status)) {
            return status;
        }
        status = ImportItem(*item, *object, key);
        if (pellan::IsError(status)) {
            return status;
        }
        return pellan::PublishSecureData(std::move(object), *outHandle);
    });
}

EngineStatus SecureStorageWrite(const char16_t* id, std::uint32_t storageType, EngineHandle data) {
    return RunEntryPoint([&]() -> EngineStatus {
        EngineStatus status = CheckItemArguments(id, storageType);
        if (pellan::IsError(status)) {
            return status;
        }
        // The handle is looked up before storage is opened, so a bad handle never makes a
        // provider.
        SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        StorageProviderPtr item;
        status = OpenItem(id, item);
        if (pellan::IsError(status)) {
            return status;
        }
        std::uint32_t size = 0;
        // A zero sealed size is refused, because ImportItem rejects an empty item and such a write
        // could never be read back.
        status = object->SealedSize(size);
        if (pellan::IsError(status)) {
            return status;
        }
        if (size == 0) {
            return status::GeneralFailure;
        }
        SecureBuffer blob;
        status = Allocate(size, blob);
        if (pellan::IsError(status)) {
            return status;
        }
        // Export fills the buffer just allocated with the sealed form of the data, under an
        // ExportSealed access.
        status = object->Export(pellan::Access{pellan::AccessKind::ExportSealed, {}}, blob.size(),
                                blob.data());
        if (pellan::IsError(status)) {
            return status;
        }
        // Write reports through status, which becomes the entry point's result as it stands.
        item->Write(status, blob.data(), blob.size());
        return status;
    });
}

EngineStatus SecureStorageDelete(const char16_t* id, std::uint32_t storageType) {
    return RunEntryPoint([&]() -> EngineStatus {
        EngineStatus status = CheckItemArguments(id, storageType);
        if (pellan::IsError(status)) {
            return status;
        }
        StorageProviderPtr item;
        status = OpenItem(id, item);
        if (pellan::IsError(status)) {
            return status;
        }
        // The item is opened through the factory first, so an id the factory refuses fails before
        // anything is deleted.
        item->Delete(status);
        return status;
    });
}
