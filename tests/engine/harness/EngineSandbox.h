#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "tests/engine/harness/ChildProcess.h"

namespace pellan::testing {

// A machine of its own for the real EngineInitialize: a temporary folder holding the settings
// store (with a machine identifier) and the local application data folder. environment() names
// the variables that point the engine there; Enter() sets them in this process. The folder is
// removed at the end unless it was only borrowed (Borrow, for a child that works in its
// parent's sandbox).
class EngineSandbox {
  public:
    static constexpr std::string_view kMachineGuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

    // withMachineId false leaves the store empty and points the machine-id file at nothing.
    explicit EngineSandbox(bool withMachineId = true);
    ~EngineSandbox();
    EngineSandbox(const EngineSandbox&) = delete;
    EngineSandbox& operator=(const EngineSandbox&) = delete;

    // The sandbox whose variables this (child) process was started with.
    static EngineSandbox Borrow();

    EnvironmentList environment() const;
    void Enter() const;
    // Enter, then EngineInitialize.
    EngineStatus Start() const;

    const std::filesystem::path& root() const noexcept { return root_; }
    // Where the engine keeps its files: the local folder and the test program's folder name.
    std::filesystem::path dataDirectory() const;

  private:
    struct Borrowed {};
    EngineSandbox(Borrowed, std::filesystem::path root);

    std::filesystem::path root_;
    bool owned_ = true;
};

}  // namespace pellan::testing
