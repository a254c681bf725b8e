#pragma once

#include <optional>
#include <string>

namespace pellan {

// The folder for per-user application data: $LOCALAPPDATA, else $XDG_DATA_HOME, else
// $HOME/.local/share. A variable that is set but empty counts as unset. Nothing when none of
// them gives a value. The text is returned as it stands; it is not checked or resolved.
std::optional<std::string> LocalAppDataFolder();

// Creates the last level of the path with mode 0700 (parents are not created). An existing
// directory counts as success; an existing entry of another kind, or any other error, fails.
bool CreatePrivateDirectory(const std::string& path);

}  // namespace pellan
