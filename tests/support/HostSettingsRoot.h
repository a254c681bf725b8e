#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pellan::testing {

// The test program's one temporary folder for the settings store and the unit folder, made on
// the first call under `prefix` (later calls get the same folder). The environment is set here,
// before any thread of the host link runs, because setenv races with the reader thread's
// getenv.
inline const std::filesystem::path& HostSettingsRoot(const char* prefix) {
    static const std::filesystem::path root = [prefix] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        const std::filesystem::path folder(pattern);
        setenv("QUOLM_REGISTRY", (folder / "registry.json").c_str(), 1);
        setenv("QUOLM_UNIT_DIR", (folder / "units").c_str(), 1);
        return folder;
    }();
    // Removed when the program ends, after every test has stopped its threads.
    static const struct Remover {
        ~Remover() {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    } remover;
    return root;
}

}  // namespace pellan::testing
