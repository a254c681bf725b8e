#pragma once

#include <optional>
#include <string>

namespace pellan {

// Full, symlink-free path of the file (executable or shared object) whose code contains the
// address. The main program is found through /proc/self/exe, because the loader only knows the
// name it was started under, which may be relative to another working directory or a bare name
// found on $PATH.
std::optional<std::string> ModuleFilePath(const void* codeAddress);

// Full, symlink-free path of the process's executable.
std::optional<std::string> ExecutableFilePath();

}  // namespace pellan
