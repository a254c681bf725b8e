#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

// The service's place on the machine, as start-up stores it in the engine settings. Every
// look-up answers success or GeneralFailure and leaves its output untouched when it fails.

// The directory of the file that holds the service code, without a trailing "/" (empty for a
// file directly under "/").
EngineStatus GetProgramDirectory(std::u16string& directory) noexcept;

// The name of the folder that holds the process's executable, or "Pellan" for an executable
// directly under "/".
EngineStatus GetFolderName(std::u16string& name) noexcept;

// The local application data folder, "/" and the folder name; the last level is created
// (mode 0700) when missing, a missing parent fails.
EngineStatus GetDataDirectory(std::u16string& directory) noexcept;

// The machine identifier's bytes followed by one NUL (37 bytes for a GUID text), at most 128
// bytes: the value "MachineGuid" under "SOFTWARE\Microsoft\Cryptography" of the settings store
// when present, otherwise the machine-id file (see MachineIdFilePath) as a GUID text.
EngineStatus ReadMachineGuid(SecureBuffer& guid) noexcept;

// The naming rules of the look-ups on path texts, for the look-ups and their tests.

// The folder name that GetFolderName derives from the executable's path; nothing when the rule
// gives an empty name.
std::optional<std::u16string> FolderNameFromExecutablePath(std::u16string_view path);

// GetDataDirectory with the folder name given.
EngineStatus CreateDataDirectory(std::u16string_view folderName,
                                 std::u16string& directory) noexcept;

}  // namespace pellan
