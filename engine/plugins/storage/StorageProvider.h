#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/filesystem/FileSystemProvider.h"
#include "engine/plugins/storage/StorageFormat.h"

namespace pellan {

// One item of persistent storage, kept in a file under data/storage named after its id. The
// stored bytes are opaque here. Every operation writes its result into the status word passed
// first: StorageIoFailed for a missing or damaged item (or any refusal of the file system),
// StorageIdMismatch for a file that holds another id, GeneralFailure for misuse.
//
// Lives for one engine call; made by StorageFactory::CreateStorage and destroyed by Release.
class StorageProvider {
  public:
    // Takes over the file object it works through.
    explicit StorageProvider(FileSystemProviderPtr file) noexcept;
    StorageProvider(const StorageProvider&) = delete;
    StorageProvider& operator=(const StorageProvider&) = delete;

    virtual ~StorageProvider();
    // Remembers the id (terminated UTF-8 of 1 to kMaxStorageIdBytes bytes, else
    // InvalidStorageId) and derives the item's file name.
    virtual void Initialise(EngineStatus& status, const char* id);
    // Replaces the item with one holding the len bytes. The new item is complete on disk before
    // it takes the old one's place; a failure leaves the previous item as it was.
    virtual void Write(EngineStatus& status, const std::uint8_t* data, std::uint32_t len);
    // Reads len stored bytes; callers ask GetSize first and pass that.
    virtual void Read(EngineStatus& status, std::uint8_t* buf, std::uint32_t len);
    // The number of stored bytes.
    virtual void GetSize(EngineStatus& status, std::uint32_t* size);
    // Removes the item's file.
    virtual void Delete(EngineStatus& status);
    virtual void Release();

  private:
    EngineStatus SetItemPath();
    EngineStatus LocateItem();
    EngineStatus OpenItemForReading();
    EngineStatus ValidateHeader();
    EngineStatus ReadHeader();
    EngineStatus WriteItem(const std::uint8_t* data, std::uint32_t len);
    EngineStatus CloseAfter(EngineStatus result);

    FileSystemProviderPtr file_;
    StorageHeader header_;
    std::string id_;
    std::string fileName_;
};

struct StorageProviderRelease {
    void operator()(StorageProvider* storage) const noexcept { storage->Release(); }
};
using StorageProviderPtr = std::unique_ptr<StorageProvider, StorageProviderRelease>;

}  // namespace pellan
