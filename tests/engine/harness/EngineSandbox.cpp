/*
 * Builds a throwaway home for the engine: a fresh temporary folder holding a local data folder and
 * a registry.json. That file either maps the settings key to kMachineGuid or is an empty object.
 * environment() lists the variables that point the engine there, Enter() exports them, and Start()
 * does both and then initialises the engine. A sandbox taken through Borrow, from
 * PELLAN_TEST_SANDBOX, is not removed on destruction, so a child can work in the parent's folder.
 */
#include "tests/engine/harness/EngineSandbox.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "engine/Engine.h"

namespace pellan::testing {
namespace {

constexpr const char* kRootVariable = "PELLAN_TEST_SANDBOX";

std::filesystem::path MakeTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pellan-sandbox-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder; on failure,
    // errno is thrown as a system_error.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

}  // namespace

EngineSandbox::EngineSandbox(bool withMachineId) : root_(MakeTempFolder()) {
    std::filesystem::create_directories(root_ / "local");
    std::ofstream registry(root_ / "registry.json", std::ios::trunc);
    if (withMachineId) {
        // In the raw string, the doubled backslash is JSON's escape for a single backslash in the
        // key path.
        registry << R"({"SOFTWARE\\Microsoft\\Cryptography": {"MachineGuid": ")" << kMachineGuid
                 << "\"}}";
    } else {
        registry << "{}";
    }
}

EngineSandbox::EngineSandbox(Borrowed, std::filesystem::path root)
    : root_(std::move(root)), owned_(false) {}

EngineSandbox EngineSandbox::Borrow() {
    const char* root = ::getenv(kRootVariable);
    if (root == nullptr) {
        throw std::logic_error("no sandbox was handed to this process");
    }
    return EngineSandbox(Borrowed{}, root);
}

EngineSandbox::~EngineSandbox() {
    if (owned_) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ignored);
    }
}

// The root variable is what lets a child process find this same folder through Borrow.
EnvironmentList EngineSandbox::environment() const {
    return {
        {kRootVariable, root_.string()},
        {"LOCALAPPDATA", (root_ / "local").string()},
        {"QUOLM_REGISTRY", (root_ / "registry.json").string()},
        // Never the real machine's identifier: a file that does not exist.
        {"QUOLM_MACHINE_ID_FILE", (root_ / "no-machine-id").string()},
    };
}

void EngineSandbox::Enter() const {
    for (const auto& [name, value] : environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

EngineStatus EngineSandbox::Start() const {
    // Enter must come first so that EngineInitialize sees the variables.
    Enter();
    return EngineInitialize();
}

std::filesystem::path EngineSandbox::dataDirectory() const {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    // For example, a test binary at /build/tests/run gives root/local/tests.
    return root_ / "local" / self.parent_path().filename();
}

}  // namespace pellan::testing
