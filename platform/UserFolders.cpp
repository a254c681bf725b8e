#include "platform/UserFolders.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace pellan {
namespace {

std::optional<std::string> NonEmptyVariable(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

std::optional<std::string> LocalAppDataFolder() {
    if (auto folder = NonEmptyVariable("LOCALAPPDATA")) {
        return folder;
    }
    if (auto folder = NonEmptyVariable("XDG_DATA_HOME")) {
        return folder;
    }
    if (auto home = NonEmptyVariable("HOME")) {
        return *home + "/.local/share";
    }
    return std::nullopt;
}

bool CreatePrivateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    // A file left under the directory's name would only make every later file operation in it
    // fail, far from the cause.
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace pellan
