/*
 * Finds where the service lives on the machine: the directory of its own module, a folder name
 * taken from the executable's path, the per-user data directory built from that name, and the
 * machine identifier text. Each path read from the platform passes through BoundedPath, which
 * converts UTF-8 to UTF-16 and rejects empty or too long results. As a result, a look-up fails
 * with GeneralFailure instead of returning a partial path. GetDataDirectory chains GetFolderName
 * into CreateDataDirectory, and the noexcept entry points turn any exception into GeneralFailure.
 */
#include "frontend/ServiceFolders.h"

#include <cstddef>

#include "engine/frame/TextConversion.h"
#include "platform/MachineId.h"
#include "platform/ProcessPaths.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"

namespace pellan {
namespace {

// Paths and the data folder variable are read into buffers of this many UTF-16 characters,
// terminator included; a text that fills the buffer counts as not fitting.
constexpr std::size_t kPathCapacity = 260;

// The registry value is queried into a buffer of this many bytes, terminator included.
constexpr std::size_t kMachineGuidCapacity = 128;

constexpr std::string_view kMachineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";
constexpr std::string_view kMachineGuidValue = "MachineGuid";

constexpr char16_t kSeparator = u'/';
constexpr std::u16string_view kDefaultFolderName = u"Pellan";

std::optional<std::u16string> BoundedPath(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    std::optional<std::u16string> wide = Utf8ToUtf16(*path);
    // A path of 259 characters passes, while 260 or more counts as not fitting, since a buffer of
    // kPathCapacity with its terminator holds no more.
    if (!wide || wide->empty() || wide->size() >= kPathCapacity) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> MachineGuidText() {
    // The settings store value wins, and the machine-id file is read only when the store gives no
    // text.
    if (auto stored = SettingsStore().ReadText(kMachineGuidKey, kMachineGuidValue)) {
        return stored;
    }
    return ReadMachineIdGuidText(MachineIdFilePath());
}

}  // namespace

std::optional<std::u16string> FolderNameFromExecutablePath(std::u16string_view path) {
    const std::size_t first = path.find(kSeparator);
    const std::size_t last = path.rfind(kSeparator);
    // With no separator, or exactly one as in "/app", the executable has no parent folder to name,
    // so the default name is used.
    if (first == std::u16string_view::npos || first == last) {
        return std::u16string(kDefaultFolderName);
    }
    const std::u16string_view directory = path.substr(0, last);
    // Two separators at least are present here, so the rfind always succeeds. Example:
    // "/opt/tool/bin/run" gives directory "/opt/tool/bin" and name "bin", while "/opt//run" gives
    // an empty name and so nothing.
    const std::u16string_view name = directory.substr(directory.rfind(kSeparator) + 1);
    if (name.empty()) {
        return std::nullopt;
    }
    return std::u16string(name);
}

EngineStatus GetProgramDirectory(std::u16string& directory) noexcept try {
    // Any function of the service code locates the file it was loaded from.
    const std::optional<std::u16string> file =
        BoundedPath(ModuleFilePath(reinterpret_cast<const void*>(&GetProgramDirectory)));
    if (!file) {
        return status::GeneralFailure;
    }
    const std::size_t last = file->rfind(kSeparator);
    if (last == std::u16string::npos) {
        return status::GeneralFailure;
    }
    // Example: "/opt/tool/lib/svc.so" yields "/opt/tool/lib", and "/svc.so" yields an empty
    // directory.
    directory.assign(*file, 0, last);
    return kSuccess;
} catch (...) {
    return status::GeneralFailure;
}

EngineStatus GetFolderName(std::u16string& name) noexcept try {
    const std::optional<std::u16string> executable = BoundedPath(ExecutableFilePath());
    if (!executable) {
        return status::GeneralFailure;
    }
    std::optional<std::u16string> folder = FolderNameFromExecutablePath(*executable);
    if (!folder) {
        return status::GeneralFailure;
    }
    name = std::move(*folder);
    return kSuccess;
} catch (...) {
    return status::GeneralFailure;
}

EngineStatus CreateDataDirectory(std::u16string_view folderName, std::u16string& directory) noexcept
    try {
    const std::optional<std::u16string> base = BoundedPath(LocalAppDataFolder());
    // An empty folder name is refused, so the result never stops at the base folder plus a bare
    // separator.
    if (!base || folderName.empty()) {
        return status::GeneralFailure;
    }
    std::u16string path = *base;
    path += kSeparator;
    path += folderName;
    const std::optional<std::string> narrow = Utf16ToUtf8(path);
    // The output is assigned only after CreatePrivateDirectory succeeds, so any failure leaves
    // `directory` as it was.
    if (!narrow || !CreatePrivateDirectory(*narrow)) {
        return status::GeneralFailure;
    }
    directory = std::move(path);
    return kSuccess;
} catch (...) {
    return status::GeneralFailure;
}

EngineStatus GetDataDirectory(std::u16string& directory) noexcept {
    std::u16string folderName;
    const EngineStatus result = GetFolderName(folderName);
    // A failure to find the folder name is passed on unchanged, and nothing is created.
    if (IsError(result)) {
        return result;
    }
    return CreateDataDirectory(folderName, directory);
}

EngineStatus ReadMachineGuid(SecureBuffer& guid) noexcept try {
    const std::optional<std::string> text = MachineGuidText();
    // The limit counts the terminating NUL: a text of 127 bytes fits kMachineGuidCapacity, and 128
    // does not.
    if (!text || text->size() + 1 > kMachineGuidCapacity) {
        return status::GeneralFailure;
    }
    guid = SecureBuffer::FromText(*text);
    return kSuccess;
} catch (...) {
    return status::GeneralFailure;
}

}  // namespace pellan
