/*
 * Stores one item in one file named from the SHA-256 digest of its id. Initialise must succeed
 * first: it sets id_ and fileName_, and an empty fileName_ makes later calls fail. Every Read,
 * Write and GetSize first locates the file and checks that any existing header names this id,
 * caching the header in header_ for the data offset. Writes go to a replacement file committed
 * only when complete, and CloseAfter closes the file while keeping the first failure.
 */
#include "engine/plugins/storage/StorageProvider.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/plugins/crypto/CryptoProvider.h"

namespace pellan {

StorageProvider::StorageProvider(FileSystemProviderPtr file) noexcept : file_(std::move(file)) {}

StorageProvider::~StorageProvider() = default;

void StorageProvider::Release() {
    // The deleter path used by StorageProviderPtr, so a provider must have been made with new, as
    // CreateStorage does.
    delete this;
}

void StorageProvider::Initialise(EngineStatus& status, const char* id) {
    // The random source must be ready before the primitives are fetched; either failing is
    // reported as OutOfMemory.
    CryptoPrimitives* primitives =
        EnsureRandomSource() != nullptr ? GetCryptoPrimitives() : nullptr;
    if (primitives == nullptr) {
        status = status::OutOfMemory;
        return;
    }
    const std::size_t length = id != nullptr ? std::strlen(id) : 0;
    // Counts UTF-8 bytes: an id of 1062 bytes passes, one of 1063 gives InvalidStorageId.
    if (length == 0 || length > kMaxStorageIdBytes) {
        status = status::InvalidStorageId;
        return;
    }
    try {
        id_.assign(id, length);
        std::vector<std::uint8_t> digest(primitives->DigestSize());
        primitives->Sha256(status, static_cast<std::uint32_t>(length),
                           reinterpret_cast<const std::uint8_t*>(id_.data()),
                           static_cast<std::uint32_t>(digest.size()), digest.data());
        if (!IsError(status)) {
            // fileName_ is set only when hashing succeeds, so a failed Initialise leaves it empty.
            fileName_ = StorageFileName(digest);
        }
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

EngineStatus StorageProvider::SetItemPath() {
    EngineStatus status = kSuccess;
    // The directory is created as well so that a later write can open its replacement file there.
    file_->SetPathInDataDir(status, kStorageFolder, fileName_.c_str());
    if (!IsError(status)) {
        file_->CreateDirectory(status);
    }
    return status;
}

// The first failure wins; otherwise what closing the file reported.
EngineStatus StorageProvider::CloseAfter(EngineStatus result) {
    EngineStatus closed = kSuccess;
    file_->Close(closed);
    return IsError(result) ? result : closed;
}

EngineStatus StorageProvider::ValidateHeader() {
    // Reset first so a failed validation cannot leave an earlier item's data offset behind.
    header_ = StorageHeader{};
    if (fileName_.empty()) {
        return status::GeneralFailure;
    }
    EngineStatus status = kSuccess;
    file_->Exists(status);
    if (IsError(status)) {
        return kSuccess;  // nothing there to belong to another id
    }
    file_->Open(status, FileSystemProvider::kModeRead);
    if (IsError(status)) {
        return status::GeneralFailure;
    }
    std::uint32_t size = 0;
    file_->GetSize(status, &size);
    if (IsError(status)) {
        // The close result is ignored; a size failure is always reported as GeneralFailure.
        CloseAfter(status);
        return status::GeneralFailure;
    }
    if (size == 0) {
        // An empty file counts like a missing one, and header_ stays zeroed.
        return IsError(CloseAfter(kSuccess)) ? status::GeneralFailure : kSuccess;
    }
    return CloseAfter(ReadHeader());
}

// Reads the open file's header and the id it names.
EngineStatus StorageProvider::ReadHeader() {
    EngineStatus status = kSuccess;
    StorageHeaderImage image{};
    file_->Read(status, kStorageHeaderSize, image.data());
    if (IsError(status)) {
        return status;
    }
    const StorageHeader header = DecodeStorageHeader(image);
    if (!IsSoundStorageHeader(header)) {
        return status::StorageIoFailed;
    }
    // The sound-header check bounds this to between 1 and 1063 bytes.
    std::vector<std::uint8_t> storedId(header.dataOffset - kStorageHeaderSize);
    file_->Read(status, static_cast<std::uint32_t>(storedId.size()), storedId.data());
    if (IsError(status)) {
        return status;
    }
    // Forcing the last byte to zero makes the comparison cover the id bytes plus their terminator
    // against id_.c_str().
    storedId.back() = 0;
    // A different stored length is a format error, while the same length with different bytes is
    // reported as StorageIdMismatch.
    if (storedId.size() != id_.size() + 1) {
        return status::StorageIoFailed;
    }
    if (std::memcmp(storedId.data(), id_.c_str(), storedId.size()) != 0) {
        return status::StorageIdMismatch;
    }
    header_ = header;
    return kSuccess;
}

// Every operation on the item first checks that a file already there belongs to this id.
EngineStatus StorageProvider::LocateItem() {
    EngineStatus status = SetItemPath();
    if (!IsError(status)) {
        status = ValidateHeader();
    }
    return status;
}

// The item's file open for reading; on success the caller closes it.
EngineStatus StorageProvider::OpenItemForReading() {
    EngineStatus status = LocateItem();
    if (!IsError(status)) {
        // Locating also succeeds when no file exists, so a missing item is reported by Open.
        file_->Open(status, FileSystemProvider::kModeRead);
    }
    return status;
}

void StorageProvider::Write(EngineStatus& status, const std::uint8_t* data, std::uint32_t len) {
    if (data == nullptr || len == 0) {
        status = status::GeneralFailure;
        return;
    }
    status = LocateItem();
    if (!IsError(status)) {
        status = WriteItem(data, len);
    }
}

// The item is written to a new file that replaces the old one only once it is complete, so a
// failure at any point keeps the previous item and leaves no partial one behind.
EngineStatus StorageProvider::WriteItem(const std::uint8_t* data, std::uint32_t len) {
    EngineStatus status = kSuccess;
    file_->OpenReplacement(status);
    if (IsError(status)) {
        return status;
    }
    // Built from the id length, so a 5-byte id puts the data at offset 30.
    const StorageHeader header = MakeStorageHeader(static_cast<std::uint32_t>(id_.size()));
    const StorageHeaderImage image = EncodeStorageHeader(header);
    file_->Write(status, kStorageHeaderSize, image.data());
    if (!IsError(status)) {
        // The id is written with its terminator (id_.size() + 1 bytes), which matches the header's
        // dataOffset.
        file_->Write(status, static_cast<std::uint32_t>(id_.size() + 1),
                     reinterpret_cast<const std::uint8_t*>(id_.c_str()));
    }
    if (!IsError(status)) {
        file_->Write(status, len, data);
    }
    if (IsError(status)) {
        return CloseAfter(status);  // closing discards the new file
    }
    file_->CommitReplacement(status);
    if (!IsError(status)) {
        // header_ changes only after the replacement is committed.
        header_ = header;
    }
    return status;
}

void StorageProvider::Read(EngineStatus& status, std::uint8_t* buf, std::uint32_t len) {
    if (buf == nullptr || len == 0) {
        status = status::GeneralFailure;
        return;
    }
    status = OpenItemForReading();
    if (IsError(status)) {
        return;
    }
    file_->Seek(status, header_.dataOffset);
    if (!IsError(status)) {
        file_->Read(status, len, buf);
    }
    // The close status is returned only when seeking and reading succeeded.
    status = CloseAfter(status);
}

void StorageProvider::GetSize(EngineStatus& status, std::uint32_t* size) {
    if (size == nullptr) {
        status = status::GeneralFailure;
        return;
    }
    status = OpenItemForReading();
    if (IsError(status)) {
        return;
    }
    std::uint32_t fileSize = 0;
    file_->GetSize(status, &fileSize);
    if (!IsError(status)) {
        // A file holding only header and id counts as a failure; a 40-byte file with dataOffset 30
        // reports 10.
        if (fileSize <= header_.dataOffset) {
            status = status::GeneralFailure;
        } else {
            *size = fileSize - header_.dataOffset;
        }
    }
    status = CloseAfter(status);
}

void StorageProvider::Delete(EngineStatus& status) {
    if (fileName_.empty()) {
        status = status::GeneralFailure;
        return;
    }
    // Deletion checks only that the file exists, not that its header names this id; a missing file
    // leaves the Exists failure as the status.
    file_->SetPathInDataDir(status, kStorageFolder, fileName_.c_str());
    if (!IsError(status)) {
        file_->Exists(status);
    }
    if (!IsError(status)) {
        file_->Delete(status);
    }
}

}  // namespace pellan
