/*
 * Writes one send's pinned server key to a per-thread file under the data directory, and deletes
 * it again. WritePinFile names the file after the thread id, has a file-system provider create the
 * folder and write the key, and only then formats the full path that is handed on. Any failure
 * after the write deletes the file and leaves path empty. DeletePinFile removes the file by that
 * path with unlink.
 */
#include "engine/plugins/connection/PinFile.h"

#include <unistd.h>

#include <array>
#include <new>

#include "engine/frame/BoundedText.h"
#include "engine/frame/DataDirectory.h"
#include "engine/plugins/filesystem/FileSystemProvider.h"

namespace pellan {
namespace {

constexpr const char* kFolder = "temp_certs";
constexpr const char* kSuffix = "server_ssl_cert.der";

EngineStatus WriteFile(FileSystemProvider& file, const char* name, const SecureBuffer& key) {
    EngineStatus status = kSuccess;
    file.SetPathInDataDir(status, kFolder, name);
    if (!IsError(status)) {
        file.CreateDirectory(status);
    }
    if (IsError(status)) {
        return status;
    }
    file.Open(status, FileSystemProvider::kModeWrite);
    if (IsError(status)) {
        return status;
    }
    file.Write(status, key.size(), key.data());
    EngineStatus closed = kSuccess;
    file.Close(closed);
    if (IsError(status) || IsError(closed)) {
        // A partly written key must not outlive the send any more than a whole one.
        EngineStatus ignored = kSuccess;
        file.Delete(ignored);
        // When both the write and the close failed, the write's status is the one returned.
        return IsError(status) ? status : closed;
    }
    return kSuccess;
}

EngineStatus FormatPath(const char* name, std::string& path) {
    std::array<char, kDataDirectoryUtf8Capacity> dataDir{};
    const EngineStatus status = GetDataDirectoryUtf8(dataDir.data());
    if (IsError(status)) {
        return status;
    }
    std::array<char, 260> formatted{};
    if (FormatText(formatted.data(), formatted.size(), "%s/%s/%s", dataDir.data(), kFolder, name) <
        0) {
        return status::GeneralFailure;
    }
    path = formatted.data();
    return kSuccess;
}

}  // namespace

EngineStatus WritePinFile(const SecureBuffer& serverKey, std::string& path) noexcept {
    path.clear();
    // Thread id plus suffix: thread 4242 gives "4242_server_ssl_cert.der", so sends on different
    // threads write different files.
    std::array<char, 64> name{};
    if (FormatText(name.data(), name.size(), "%u_%s", static_cast<unsigned>(gettid()), kSuffix) <
        0) {
        return status::GeneralFailure;
    }
    try {
        FileSystemProviderPtr file(CreateFileSystemProvider());
        if (!file) {
            return status::GeneralFailure;
        }
        EngineStatus status = WriteFile(*file, name.data(), serverKey);
        if (IsError(status)) {
            return status;
        }
        // The path is built only once the file exists; if building it fails, the file is deleted
        // through the same provider, so no file outlives a failed call.
        status = FormatPath(name.data(), path);
        if (IsError(status)) {
            path.clear();
            EngineStatus ignored = kSuccess;
            file->Delete(ignored);
        }
        return status;
    } catch (const std::bad_alloc&) {
        path.clear();
        return status::OutOfMemory;
    }
}

EngineStatus DeletePinFile(std::string& path) noexcept {
    if (path.empty()) {
        return kSuccess;
    }
    // path is cleared even when unlink fails, so a second call returns success without trying
    // again.
    const bool deleted = ::unlink(path.c_str()) == 0;
    path.clear();
    return deleted ? kSuccess : status::GeneralFailure;
}

}  // namespace pellan
