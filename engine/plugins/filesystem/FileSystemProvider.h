#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/filesystem/FileHandle.h"

namespace pellan {

// A file object for one use: a path is set under the program directory (setting 256) or the data
// directory (setting 257), then one file is opened, read or written, and closed. Every operation
// writes its result into the status word passed first: StorageIoFailed when the operating system
// refuses (a lock held by someone else included), GeneralFailure for misuse (no path, no open
// file, a file already open, a path that does not fit).
//
// Paths are joined with "/" and, terminator included, hold at most 260 UTF-16 characters. Files
// under the data directory are opened without following a symbolic link in their last component;
// files are created 0600 and folders 0700. An open file is held with flock: exclusively, except
// for a read under the program directory, which shares with other readers.
class FileSystemProvider {
  public:
    static constexpr std::uint32_t kModeRead = 0;
    static constexpr std::uint32_t kModeWrite = 1;

    FileSystemProvider() = default;
    FileSystemProvider(const FileSystemProvider&) = delete;
    FileSystemProvider& operator=(const FileSystemProvider&) = delete;

    // Closes an open file; an uncommitted replacement is removed.
    virtual ~FileSystemProvider();
    // dirPath = dir, filePath = dir/name, from terminated UTF-8 texts.
    virtual void SetPath(EngineStatus& status, const char* dir, const char* name);
    // dirPath = base/dir, filePath = base/dir/name with base = the data directory.
    virtual void SetPathInDataDir(EngineStatus& status, const char* dir, const char* name);
    // The same under the program directory; reads there share the file with other readers.
    virtual void SetPathInProgramDir(EngineStatus& status, const char* dir, const char* name);
    // The open file's size, else the size of the file at filePath. Sizes that do not fit below
    // 0xFFFFFFFF fail.
    virtual void GetSize(EngineStatus& status, std::uint32_t* size);
    // Writes all len bytes to the open file.
    virtual void Write(EngineStatus& status, std::uint32_t len, const std::uint8_t* data);
    // Reads exactly len bytes from the open file.
    virtual void Read(EngineStatus& status, std::uint32_t len, std::uint8_t* buf);
    // kModeRead opens an existing file; kModeWrite creates it or empties it once it is locked.
    virtual void Open(EngineStatus& status, std::uint32_t mode);
    // Moves the open file's position to offset bytes from its start.
    virtual void Seek(EngineStatus& status, std::uint64_t offset);
    virtual void Delete(EngineStatus& status);
    // Closes the open file. An uncommitted replacement is removed, not committed.
    virtual void Close(EngineStatus& status);
    // Succeeds when something is at filePath (a symbolic link is not followed).
    virtual void Exists(EngineStatus& status);
    // Succeeds when dirPath is a folder or can be made one; a symbolic link under the data
    // directory does not count as a folder.
    virtual void CreateDirectory(EngineStatus& status);
    // Stands for nothing; reports NotImplemented.
    virtual void Reserved(EngineStatus& status);
    // Destroys the object.
    virtual void Release();

    // Replacing a file whole: OpenReplacement opens a new, uniquely named file next to filePath,
    // Write fills it, and CommitReplacement makes it durable and renames it over filePath, so
    // that readers see either the old file or the complete new one. Close (or destruction)
    // before the commit removes the new file and leaves filePath untouched.
    virtual void OpenReplacement(EngineStatus& status);
    // Closes the new file in every case. Fails, removing the new file, when the current file at
    // filePath is held by someone else. A failure after the rename (the folder could not be
    // synced) leaves the new file in place.
    virtual void CommitReplacement(EngineStatus& status);

  private:
    EngineStatus AssignPaths(const std::u16string* base, const char* dir, const char* name);
    EngineStatus AssignPathsUnder(std::uint32_t setting, const char* dir, const char* name);
    EngineStatus Commit();
    int OpenFlags() const noexcept;
    bool DiscardReplacement() noexcept;

    FileHandle file_;
    std::string filePath_;
    std::string dirPath_;
    // Set while the open file is a replacement that has not been renamed over filePath_.
    std::string replacementPath_;
    std::uint8_t inProgramDir_ = 0;
    bool underDataDir_ = false;
};

struct FileSystemProviderRelease {
    void operator()(FileSystemProvider* provider) const noexcept { provider->Release(); }
};
using FileSystemProviderPtr = std::unique_ptr<FileSystemProvider, FileSystemProviderRelease>;

// A new file object with no path and no open file; null when memory runs out. Release it with
// its Release slot (FileSystemProviderPtr does so).
FileSystemProvider* CreateFileSystemProvider() noexcept;

}  // namespace pellan
