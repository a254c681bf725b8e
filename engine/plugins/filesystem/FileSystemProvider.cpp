/*
 * Implements the file provider on POSIX calls. The SetPath family fixes dirPath_ and filePath_ and
 * whether the data-directory rules apply. Open or OpenReplacement then puts one locked descriptor
 * in file_, and Read, Write, Seek and GetSize work on it until Close or a commit. replacementPath_
 * is state shared by OpenReplacement, Commit, Close and the destructor: while it is set, the open
 * file is a temporary that Close removes and only Commit renames into place.
 */
#include "engine/plugins/filesystem/FileSystemProvider.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/TextConversion.h"
#include "engine/plugins/filesystem/FileSystemPaths.h"

namespace pellan {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
// Sizes are reported in 32 bits, and the all-ones value is reserved for "no size".
constexpr std::uint64_t kLargestSize = 0xFFFFFFFEu;

// Short writes are continued from where they stopped and EINTR is retried; a write that reports
// zero bytes counts as a failure, so the loop cannot spin.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t len) noexcept {
    while (len > 0) {
        const ssize_t written = ::write(fd, data, len);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        len -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* buf, std::size_t len) noexcept {
    while (len > 0) {
        const ssize_t got = ::read(fd, buf, len);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of file, so asking for more bytes than remain fails rather than returning
        // a short read.
        if (got <= 0) {
            return false;
        }
        buf += got;
        len -= static_cast<std::size_t>(got);
    }
    return true;
}

// Syncing the folder makes the rename's new directory entry durable, not just the file's contents.
bool SyncFolder(const std::string& path) noexcept {
    const FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && ::fsync(folder.get()) == 0;
}

}  // namespace

FileSystemProvider::~FileSystemProvider() {
    // With no replacement pending, file_'s own destructor closes any open file.
    if (!replacementPath_.empty()) {
        DiscardReplacement();
    }
}

EngineStatus FileSystemProvider::AssignPaths(const std::u16string* base, const char* dir,
                                             const char* name) {
    // Both paths are cleared first, so a failed conversion or join leaves no path from an earlier
    // call in use.
    filePath_.clear();
    dirPath_.clear();
    const std::optional<std::u16string> wideDir = Utf8ToUtf16(dir);
    const std::optional<std::u16string> wideName = Utf8ToUtf16(name);
    if (!wideDir || !wideName) {
        return status::GeneralFailure;
    }
    std::optional<std::string> folder;
    std::optional<std::string> file;
    if (base != nullptr) {
        folder = JoinPath({*base, *wideDir});
        file = JoinPath({*base, *wideDir, *wideName});
    } else {
        folder = JoinPath({*wideDir});
        file = JoinPath({*wideDir, *wideName});
    }
    if (!folder || !file) {
        return status::GeneralFailure;
    }
    dirPath_ = std::move(*folder);
    filePath_ = std::move(*file);
    return kSuccess;
}

EngineStatus FileSystemProvider::AssignPathsUnder(std::uint32_t setting, const char* dir,
                                                  const char* name) {
    const std::optional<std::u16string> base = DirectorySetting(setting);
    if (!base) {
        filePath_.clear();
        dirPath_.clear();
        return status::GeneralFailure;
    }
    return AssignPaths(&*base, dir, name);
}

void FileSystemProvider::SetPath(EngineStatus& status, const char* dir, const char* name) {
    try {
        underDataDir_ = false;
        status = AssignPaths(nullptr, dir, name);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

void FileSystemProvider::SetPathInDataDir(EngineStatus& status, const char* dir, const char* name) {
    try {
        // The flags are set before the paths are assigned, so they change even when the assignment
        // fails.
        inProgramDir_ = 0;
        underDataDir_ = true;
        status = AssignPathsUnder(setting::DataDirectory, dir, name);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

void FileSystemProvider::SetPathInProgramDir(EngineStatus& status, const char* dir,
                                             const char* name) {
    try {
        inProgramDir_ = 1;
        underDataDir_ = false;
        status = AssignPathsUnder(setting::ProgramDirectory, dir, name);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

void FileSystemProvider::GetSize(EngineStatus& status, std::uint32_t* size) {
    if (size == nullptr || (!file_.valid() && filePath_.empty())) {
        status = status::GeneralFailure;
        return;
    }
    struct stat info {};
    int result = 0;
    // An open file is measured through its descriptor. Without one, the path is examined, and
    // under the data directory a symbolic link is measured itself rather than its target.
    if (file_.valid()) {
        result = ::fstat(file_.get(), &info);
    } else if (underDataDir_) {
        result = ::lstat(filePath_.c_str(), &info);
    } else {
        result = ::stat(filePath_.c_str(), &info);
    }
    // A file of exactly 0xFFFFFFFF bytes fails, since that value would read as "no size".
    if (result != 0 || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > kLargestSize) {
        status = status::StorageIoFailed;
        return;
    }
    *size = static_cast<std::uint32_t>(info.st_size);
    status = kSuccess;
}

void FileSystemProvider::Write(EngineStatus& status, std::uint32_t len, const std::uint8_t* data) {
    if (!file_.valid() || (data == nullptr && len > 0)) {
        status = status::GeneralFailure;
        return;
    }
    status = WriteAll(file_.get(), data, len) ? kSuccess : status::StorageIoFailed;
}

void FileSystemProvider::Read(EngineStatus& status, std::uint32_t len, std::uint8_t* buf) {
    if (!file_.valid() || (buf == nullptr && len > 0)) {
        status = status::GeneralFailure;
        return;
    }
    status = ReadAll(file_.get(), buf, len) ? kSuccess : status::StorageIoFailed;
}

int FileSystemProvider::OpenFlags() const noexcept {
    // O_NOFOLLOW makes open fail when the last component is a symbolic link.
    return O_CLOEXEC | (underDataDir_ ? O_NOFOLLOW : 0);
}

void FileSystemProvider::Open(EngineStatus& status, std::uint32_t mode) {
    if (file_.valid() || filePath_.empty() || (mode != kModeRead && mode != kModeWrite)) {
        status = status::GeneralFailure;
        return;
    }
    const bool reading = mode == kModeRead;
    FileHandle file(reading
                        ? ::open(filePath_.c_str(), O_RDONLY | OpenFlags())
                        : ::open(filePath_.c_str(), O_WRONLY | O_CREAT | OpenFlags(), kFileMode));
    // Only a read under the program directory shares the file; a write there, and any open under
    // the data directory, lock exclusively. LOCK_NB makes a lock held elsewhere fail at once
    // instead of waiting.
    const int lock = reading && inProgramDir_ != 0 ? LOCK_SH : LOCK_EX;
    // The file is emptied only once it is ours: truncating before the lock would destroy a file
    // that someone else still holds.
    if (!file.valid() || ::flock(file.get(), lock | LOCK_NB) != 0 ||
        (!reading && ::ftruncate(file.get(), 0) != 0)) {
        status = status::StorageIoFailed;
        return;
    }
    // file_ takes the descriptor only after the lock and the truncation have succeeded; on the
    // failing paths the local handle closes it.
    file_ = std::move(file);
    status = kSuccess;
}

void FileSystemProvider::Seek(EngineStatus& status, std::uint64_t offset) {
    if (!file_.valid()) {
        status = status::GeneralFailure;
        return;
    }
    // Offsets above off_t's largest value are refused before the cast, so the cast cannot produce
    // a negative position.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        status = status::StorageIoFailed;
        return;
    }
    status = kSuccess;
}

void FileSystemProvider::Delete(EngineStatus& status) {
    if (filePath_.empty()) {
        status = status::GeneralFailure;
        return;
    }
    // Only the name is removed; a descriptor that is already open stays usable.
    status = ::unlink(filePath_.c_str()) == 0 ? kSuccess : status::StorageIoFailed;
}

void FileSystemProvider::Close(EngineStatus& status) {
    if (!file_.valid()) {
        status = status::GeneralFailure;
        return;
    }
    // With a pending replacement, closing means discarding it: the temporary is closed and
    // unlinked, and filePath_ is left as it was.
    if (!replacementPath_.empty()) {
        status = DiscardReplacement() ? kSuccess : status::StorageIoFailed;
        return;
    }
    status = file_.Close() ? kSuccess : status::StorageIoFailed;
}

void FileSystemProvider::Exists(EngineStatus& status) {
    if (filePath_.empty()) {
        status = status::GeneralFailure;
        return;
    }
    struct stat info {};
    status = ::lstat(filePath_.c_str(), &info) == 0 ? kSuccess : status::StorageIoFailed;
}

void FileSystemProvider::CreateDirectory(EngineStatus& status) {
    if (dirPath_.empty()) {
        status = status::GeneralFailure;
        return;
    }
    if (::mkdir(dirPath_.c_str(), kFolderMode) == 0) {
        status = kSuccess;
        return;
    }
    // errno is saved before stat can overwrite it. A mkdir that fails with EEXIST on an existing
    // folder counts as success, so repeated calls are harmless.
    const int error = errno;
    struct stat info {};
    const int found =
        underDataDir_ ? ::lstat(dirPath_.c_str(), &info) : ::stat(dirPath_.c_str(), &info);
    status =
        error == EEXIST && found == 0 && S_ISDIR(info.st_mode) ? kSuccess : status::StorageIoFailed;
}

void FileSystemProvider::Reserved(EngineStatus& status) {
    status = status::NotImplemented;
}

void FileSystemProvider::Release() {
    // Only objects from CreateFileSystemProvider may be released this way, and nothing may touch
    // the object afterwards.
    delete this;
}

void FileSystemProvider::OpenReplacement(EngineStatus& status) {
    // The length check guards the substr below: filePath_ must be longer than dirPath_ plus its
    // slash. For example, dirPath_ "d/e" and filePath_ "d/e/f.dat" give "d/e/.f.dat.XXXXXX".
    if (file_.valid() || filePath_.empty() || filePath_.size() <= dirPath_.size()) {
        status = status::GeneralFailure;
        return;
    }
    try {
        // A hidden name that no item name can take; mkostemp creates it 0600 and exclusively.
        std::string path = dirPath_ + "/." + filePath_.substr(dirPath_.size() + 1) + ".XXXXXX";
        // mkostemp rewrites the six X's in path itself, so afterwards path names the created file.
        FileHandle file(::mkostemp(path.data(), O_CLOEXEC));
        if (!file.valid()) {
            status = status::StorageIoFailed;
            return;
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            ::unlink(path.c_str());
            status = status::StorageIoFailed;
            return;
        }
        replacementPath_ = std::move(path);
        file_ = std::move(file);
        status = kSuccess;
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

void FileSystemProvider::CommitReplacement(EngineStatus& status) {
    if (!file_.valid() || replacementPath_.empty()) {
        status = status::GeneralFailure;
        return;
    }
    status = Commit();
}

EngineStatus FileSystemProvider::Commit() {
    // The contents are flushed before the rename, so the name never points at a file whose data is
    // not yet durable.
    if (::fsync(file_.get()) != 0) {
        DiscardReplacement();
        return status::StorageIoFailed;
    }
    // The file being replaced is taken the way a writer would take it, so that a holder of the
    // current file is not overtaken. The rename replaces a symbolic link itself, so none is
    // followed here.
    const FileHandle current(
        ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // A missing current file gives an invalid handle, and the rename goes ahead. An existing file
    // stays locked until this function returns, so the lock covers the rename.
    if (current.valid() && ::flock(current.get(), LOCK_EX | LOCK_NB) != 0) {
        DiscardReplacement();
        return status::StorageIoFailed;
    }
    if (::rename(replacementPath_.c_str(), filePath_.c_str()) != 0) {
        DiscardReplacement();
        return status::StorageIoFailed;
    }
    // The path is cleared before closing, so Close and the destructor cannot unlink the file that
    // now sits at filePath_.
    replacementPath_.clear();
    const bool closed = file_.Close();
    return closed && SyncFolder(dirPath_) ? kSuccess : status::StorageIoFailed;
}

bool FileSystemProvider::DiscardReplacement() noexcept {
    // Both steps run even when the first fails, and the path is cleared either way.
    const bool closed = file_.Close();
    const bool removed = ::unlink(replacementPath_.c_str()) == 0;
    replacementPath_.clear();
    return closed && removed;
}

FileSystemProvider* CreateFileSystemProvider() noexcept {
    // nothrow new turns an allocation failure into null instead of an exception, which matches the
    // noexcept declaration.
    return new (std::nothrow) FileSystemProvider();
}

}  // namespace pellan
