/*
 * Builds storage providers for registry items: CreateStorage makes a file system provider, wraps
 * it in a StorageProvider and hands that out only after initialising it with the id converted to
 * UTF-8.
 */
#include "engine/plugins/storage/StorageFactory.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "engine/frame/TextConversion.h"

namespace pellan {
namespace {

EngineStatus InitialiseFor(StorageProvider& storage, std::u16string_view id) {
    if (id.empty()) {
        return status::InvalidStorageId;
    }
    // This limit counts UTF-16 units before conversion; the UTF-8 byte limit is checked later by
    // StorageProvider::Initialise.
    if (id.size() > kMaxStorageIdCharacters) {
        return status::StringTooLong;
    }
    try {
        // An empty result, which includes ill-formed UTF-16, is reported as OutOfMemory.
        const std::optional<std::string> narrow = Utf16ToUtf8(id);
        if (!narrow) {
            return status::OutOfMemory;
        }
        EngineStatus status = kSuccess;
        storage.Initialise(status, narrow->c_str());
        return status;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
}

}  // namespace

void StorageFactory::CreateStorage(EngineStatus& status, const char16_t* id,
                                   StorageProvider** storage) {
    // The out pointer is cleared first so the caller sees null on every failure path.
    if (storage != nullptr) {
        *storage = nullptr;
    }
    if (id == nullptr || storage == nullptr) {
        status = status::NullArgument;
        return;
    }
    FileSystemProviderPtr file(CreateFileSystemProvider());
    if (file == nullptr) {
        status = status::OutOfMemory;
        return;
    }
    StorageProviderPtr made(new (std::nothrow) StorageProvider(std::move(file)));
    if (made == nullptr) {
        status = status::OutOfMemory;
        return;
    }
    status = InitialiseFor(*made, id);
    // On failure made still owns the provider and releases it on return.
    if (!IsError(status)) {
        *storage = made.release();
    }
}

std::unique_ptr<StorageFactory> CreateStorageFactory() noexcept {
    return std::unique_ptr<StorageFactory>(new (std::nothrow) StorageFactory());
}

}  // namespace pellan
