#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/frame/EngineContext.h"
#include "engine/frame/EngineStatus.h"

namespace pellan {

class KeyService;
class TokenStore;

namespace testing {

// A private engine for one test: a temporary folder that holds the settings store (through
// QUOLM_REGISTRY), the program and data directories; engine settings 256 to 259 pointing there;
// and, after Start, the token store and key service in Engine().providers, a handle table in
// Engine().handles and an initialised DeviceIdentity in Engine().context, with the engine marked
// initialised. The destructor takes all of it down again and removes the folder.
//
//   pellan::testing::EngineTestEnvironment env;
//   ASSERT_EQ(env.Start(), pellan::kSuccess);
class EngineTestEnvironment {
  public:
    static constexpr std::string_view kMachineGuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    static constexpr std::string_view kOtherMachineGuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    static constexpr std::string_view kFolderName = "Pellan";

    // Makes the folder and stores the settings; throws std::runtime_error when it cannot.
    EngineTestEnvironment();
    ~EngineTestEnvironment();
    EngineTestEnvironment(const EngineTestEnvironment&) = delete;
    EngineTestEnvironment& operator=(const EngineTestEnvironment&) = delete;

    // What engine start-up does for the providers, the handle table and the device identity.
    // The first failure is returned; what was made before it stays until Stop.
    EngineStatus Start();
    // Releases the device identity and the providers, as the end of the process would; the
    // files stay.
    void Stop();
    EngineStatus Restart() {
        Stop();
        return Start();
    }

    // Replaces setting 259 with text and its terminator (for the next Start).
    void SetMachineGuid(std::string_view text);

    // A DeviceIdentity of another machine (machine GUID text), initialised with this engine's
    // key service and a token of its own kept in a separate data directory, so that this
    // engine's token file is not touched. Null when its start-up fails; status tells why.
    std::unique_ptr<DeviceIdentity, EngineContext::Releaser> MakeOtherDeviceIdentity(
        EngineStatus& status, std::string_view machineGuid = kOtherMachineGuid);

    KeyService& keyService() const;
    TokenStore& tokenStore() const;
    DeviceIdentity& identity() const;

    const std::filesystem::path& root() const noexcept { return root_; }
    const std::filesystem::path& dataDirectory() const noexcept { return dataDir_; }
    const std::filesystem::path& programDirectory() const noexcept { return programDir_; }
    const std::filesystem::path& registryFile() const noexcept { return registry_; }
    std::filesystem::path tokenFolder() const { return dataDir_ / "token"; }
    std::filesystem::path tokenFile() const { return tokenFolder() / "pellan0-0.token"; }

  private:
    std::filesystem::path root_;
    std::filesystem::path dataDir_;
    std::filesystem::path programDir_;
    std::filesystem::path registry_;
    std::optional<std::string> savedRegistryVariable_;
    bool createdHandles_ = false;
    int otherDevices_ = 0;
};

// Engine setting values in the byte forms start-up stores.
std::string Utf16SettingBytes(std::string_view ascii);       // UTF-16LE with terminator
std::string FolderNameSettingBytes(std::string_view ascii);  // first N bytes of N characters
std::string MachineGuidSettingBytes(std::string_view text);  // text and one NUL

}  // namespace testing
}  // namespace pellan
