#pragma once

#include <memory>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/registry/RegistryProvider.h"
#include "engine/plugins/storage/StorageProvider.h"

namespace pellan {

// The registry provider of kind 3: makes one StorageProvider per item.
class StorageFactory : public RegistryProvider {
  public:
    ProviderKind GetKind() const override { return ProviderKind::StorageFactory; }
    // A storage provider for the terminated UTF-16 id, or null with the reason: NullArgument for
    // a null id or out pointer, InvalidStorageId for an empty id or one longer than
    // kMaxStorageIdBytes in UTF-8, StringTooLong for more than kMaxStorageIdCharacters
    // characters, OutOfMemory when it cannot be made or the id is not UTF-16. The caller
    // releases the provider with its Release slot (StorageProviderPtr does so).
    virtual void CreateStorage(EngineStatus& status, const char16_t* id, StorageProvider** storage);
};

// Null when memory runs out.
std::unique_ptr<StorageFactory> CreateStorageFactory() noexcept;

}  // namespace pellan
