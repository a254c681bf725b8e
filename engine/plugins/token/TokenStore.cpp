/*
 * Keeps device token files in the "token" folder under the data directory. Reads and writes go
 * through a file-system provider that TokenFile makes for each call. A write runs create folder,
 * open replacement, write and commit, and stops at the first error. A read checks that the file
 * exists, opens it, bounds its size, reads it into a fresh SecureBuffer, and hands bytes and
 * length over only at the end. Setting a file aside works on the POSIX path: it takes an exclusive
 * lock and renames the file to a name no existing file holds.
 */
#include "engine/plugins/token/TokenStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <string>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/TextConversion.h"
#include "engine/plugins/filesystem/FileSystemPaths.h"
#include "engine/plugins/filesystem/FileSystemProvider.h"
#include "platform/UniqueFd.h"

namespace pellan {
namespace {

// Distinct names for files set aside within the same second.
constexpr int kAsideNameAttempts = 100;

// The provider is returned even when SetPathInDataDir fails, so callers must test status before
// using it.
FileSystemProviderPtr TokenFile(EngineStatus& status, const char* name) {
    FileSystemProviderPtr file(CreateFileSystemProvider());
    if (!file) {
        status = status::OutOfMemory;
        return nullptr;
    }
    file->SetPathInDataDir(status, TokenStore::kFolder, name);
    return file;
}

// Renames path to a free "<path>.replaced-<time>[-n]"; false when no name could be taken.
bool RenameAside(const std::string& path) {
    // The stem holds the current time. Attempt 0 uses the stem as it is, and attempt n uses the
    // stem plus "-n", so files set aside in the same second each get their own name.
    const std::string stem = path + ".replaced-" + std::to_string(std::time(nullptr));
    for (int attempt = 0; attempt < kAsideNameAttempts; ++attempt) {
        const std::string aside = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE makes the rename fail with EEXIST rather than overwrite an earlier
        // aside file, which moves the loop on to the next suffix.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            // The file is reopened under its new name, without following a symlink, to set
            // owner-only read and write. A failure here returns false although the file has
            // already moved.
            const UniqueFd kept(::open(aside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            return kept.valid() && ::fchmod(kept.get(), S_IRUSR | S_IWUSR) == 0;
        }
        // Any error other than a taken name ends the search at once.
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

EngineStatus SetAside(const char* name) {
    // The parts are joined as UTF-16 into a narrow path. An unset or empty data directory, or a
    // name that fails to convert, is GeneralFailure.
    const std::optional<std::u16string> base = DirectorySetting(setting::DataDirectory);
    const std::optional<std::u16string> folder = Utf8ToUtf16(TokenStore::kFolder);
    const std::optional<std::u16string> name16 = Utf8ToUtf16(name);
    if (!base || base->empty() || !folder || !name16) {
        return status::GeneralFailure;
    }
    const std::optional<std::string> path = JoinPath({*base, *folder, *name16});
    if (!path) {
        return status::GeneralFailure;
    }
    struct stat info {};
    // lstat looks at the name itself, not at a symlink's target. A missing file means there is
    // nothing to keep, so it counts as success.
    if (::lstat(path->c_str(), &info) != 0) {
        return errno == ENOENT ? kSuccess : status::StorageIoFailed;
    }
    // Taken the way a writer takes it, so that a file another process holds is not moved.
    const UniqueFd current(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // The lock lives in current until the function returns, so it is still held while RenameAside
    // moves the file.
    if (current.valid() && ::flock(current.get(), LOCK_EX | LOCK_NB) != 0) {
        return status::StorageIoFailed;
    }
    return RenameAside(*path) ? kSuccess : status::StorageIoFailed;
}

}  // namespace

void TokenStore::Initialise(EngineStatus& status) {
    status = kSuccess;
}

void TokenStore::WriteToken(EngineStatus& status, std::uint32_t len, const std::uint8_t* data,
                            const char* name) {
    // len is not checked, so an empty token can be written.
    if (data == nullptr || name == nullptr) {
        status = status::NullArgument;
        return;
    }
    FileSystemProviderPtr file = TokenFile(status, name);
    if (!IsError(status)) {
        file->CreateDirectory(status);
    }
    // The new token goes to a file of its own and replaces the old name only once it is whole
    // and on disk; a failure at any step removes it and leaves the name as it was.
    if (!IsError(status)) {
        file->OpenReplacement(status);
    }
    if (!IsError(status)) {
        file->Write(status, len, data);
    }
    if (!IsError(status)) {
        file->CommitReplacement(status);
    }
}

void TokenStore::ReadToken(EngineStatus& status, std::uint32_t* len, SecureBuffer* data,
                           const char* name) {
    if (name == nullptr || data == nullptr || len == nullptr) {
        status = status::NullArgument;
        return;
    }
    // Outputs are reset first, so every failure path leaves data empty and len 0.
    data->Clear();
    *len = 0;
    FileSystemProviderPtr file = TokenFile(status, name);
    if (!IsError(status)) {
        // A missing file ends the read with whatever status Exists gives.
        file->Exists(status);
    }
    if (!IsError(status)) {
        file->Open(status, FileSystemProvider::kModeRead);
    }
    if (IsError(status)) {
        return;
    }
    std::uint32_t size = 0;
    file->GetSize(status, &size);
    // The bound is inclusive: a 5000-byte file is read and a 5001-byte file is refused. A 0-byte
    // file passes this test.
    if (!IsError(status) && size > kMaxTokenFileSize) {
        status = status::InvalidTokenData;
    }
    SecureBuffer bytes;
    if (!IsError(status)) {
        try {
            // An allocation failure is turned into a status, since callers work with status values
            // and not exceptions.
            bytes = SecureBuffer(size);
        } catch (const std::bad_alloc&) {
            status = status::OutOfMemory;
        }
    }
    if (!IsError(status)) {
        file->Read(status, size, bytes.data());
    }
    // Close runs on every path once the file is open. Its status is reported only when every
    // earlier step succeeded, so the first error is the one returned.
    EngineStatus closed = kSuccess;
    file->Close(closed);
    if (!IsError(status)) {
        status = closed;
    }
    // The outputs change only after the whole read has succeeded.
    if (!IsError(status)) {
        *len = size;
        *data = std::move(bytes);
    }
}

void TokenStore::SetTokenAside(EngineStatus& status, const char* name) {
    if (name == nullptr) {
        status = status::NullArgument;
        return;
    }
    // SetAside builds strings, which can throw bad_alloc.
    try {
        status = SetAside(name);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

}  // namespace pellan
