/*
 * Finds the files a process's code comes from, as absolute paths with symbolic links resolved.
 * ModuleFilePath asks the dynamic loader which module holds an address and resolves that module's
 * name, falling back to the executable's path for the main program.
 */
#include "platform/ProcessPaths.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <memory>

namespace pellan {
namespace {

struct FreeDeleter {
    void operator()(char* text) const noexcept { free(text); }
};

std::optional<std::string> ResolvedPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    // realpath with a null buffer allocates its result with malloc, so FreeDeleter releases it
    // with free.
    const std::unique_ptr<char, FreeDeleter> resolved(realpath(path, nullptr));
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

}  // namespace

std::optional<std::string> ModuleFilePath(const void* codeAddress) {
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(codeAddress, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        return std::nullopt;
    }
    // The main program's entry in the loader's list has an empty name.
    if (module->l_name == nullptr || module->l_name[0] == '\0') {
        return ExecutableFilePath();
    }
    return ResolvedPath(module->l_name);
}

std::optional<std::string> ExecutableFilePath() {
    return ResolvedPath("/proc/self/exe");
}

}  // namespace pellan
