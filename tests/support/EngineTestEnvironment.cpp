/*
 * Builds a throw-away engine for tests. The constructor makes a unique temporary folder, points
 * QUOLM_REGISTRY at a file inside it, and stores the directory, folder-name and machine GUID
 * settings in the byte forms start-up expects. Start then installs the token store and key
 * service, adds a handle table if none exists, and creates a context holding a fresh
 * DeviceIdentity. Stop drops the context and providers; the destructor also releases a handle
 * table this object made, restores the variable and deletes the folder. The accessors throw
 * std::logic_error when the object they return is absent.
 */
#include "tests/support/EngineTestEnvironment.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/registry/ProviderRegistry.h"
#include "engine/plugins/token/KeyService.h"
#include "engine/plugins/token/TokenStore.h"

namespace pellan::testing {
namespace {

constexpr const char* kRegistryVariable = "QUOLM_REGISTRY";

// mkdtemp replaces the trailing XXXXXX of the pattern in place and creates the folder, so the
// returned path is the changed pattern; failure throws std::system_error carrying errno.
std::filesystem::path MakeTempFolder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "pellan-engine-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

// Turns a refused setting into std::runtime_error, which is how the constructor and
// MakeOtherDeviceIdentity report a setting they could not store.
void Store(std::uint32_t number, const std::string& bytes) {
    if (IsError(SetEngineSetting(number, bytes.data(), bytes.size()))) {
        throw std::runtime_error("engine setting " + std::to_string(number) + " refused");
    }
}

}  // namespace

// Puts a zero byte after each character and appends a two-byte terminator, e.g. "ab" becomes
// a,0,b,0,0,0 (six bytes); only ASCII input gives valid UTF-16LE this way.
std::string Utf16SettingBytes(std::string_view ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    bytes.append(2, '\0');
    return bytes;
}

// Keeps the first N bytes of the UTF-16 form: "Pellan" gives 14 bytes, of which the first 6,
// P,0,e,0,l,0, remain.
std::string FolderNameSettingBytes(std::string_view ascii) {
    return Utf16SettingBytes(ascii).substr(0, ascii.size());
}

std::string MachineGuidSettingBytes(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\0');
    return bytes;
}

// Members are initialised in declaration order, so root_ exists before the three paths are built
// from it.
EngineTestEnvironment::EngineTestEnvironment()
    : root_(MakeTempFolder()),
      dataDir_(root_ / "data"),
      programDir_(root_ / "program"),
      registry_(root_ / "registry.json") {
    std::filesystem::create_directories(dataDir_);
    std::filesystem::create_directories(programDir_);
    // Any earlier value of the variable is kept so the destructor can put it back.
    if (const char* saved = std::getenv(kRegistryVariable); saved != nullptr) {
        savedRegistryVariable_ = saved;
    }
    ::setenv(kRegistryVariable, registry_.c_str(), 1);
    Store(setting::ProgramDirectory, Utf16SettingBytes(programDir_.string()));
    Store(setting::DataDirectory, Utf16SettingBytes(dataDir_.string()));
    Store(setting::FolderName, FolderNameSettingBytes(kFolderName));
    SetMachineGuid(kMachineGuid);
}

EngineTestEnvironment::~EngineTestEnvironment() {
    // Stop runs first so the context and providers go before the handle table; the table is
    // released only when Start made it, leaving alone one that was there already.
    Stop();
    if (createdHandles_) {
        Engine().handles->ReleaseAll();
        Engine().handles.reset();
    }
    if (savedRegistryVariable_) {
        ::setenv(kRegistryVariable, savedRegistryVariable_->c_str(), 1);
    } else {
        ::unsetenv(kRegistryVariable);
    }
    // Removal errors are ignored so the destructor does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void EngineTestEnvironment::SetMachineGuid(std::string_view text) {
    Store(setting::MachineGuid, MachineGuidSettingBytes(text));
}

EngineStatus EngineTestEnvironment::Start() {
    EngineState& engine = Engine();
    // An existing provider registry is reused; only a missing one is made.
    if (!engine.providers) {
        engine.providers = std::make_shared<ProviderRegistry>();
    }
    EngineStatus status = kSuccess;
    auto store = std::make_unique<TokenStore>();
    store->Initialise(status);
    // Each provider is installed before its status is checked, so a failed one is still held until
    // Stop.
    engine.providers->Install(ProviderKind::TokenStore, std::move(store));
    if (IsError(status)) {
        return status;
    }
    auto keys = std::make_unique<KeyService>();
    keys->Prepare(status);
    // Initialise runs only after Prepare has succeeded.
    if (!IsError(status)) {
        keys->Initialise(status);
    }
    engine.providers->Install(ProviderKind::KeyService, std::move(keys));
    if (IsError(status)) {
        return status;
    }
    // createdHandles_ records that this object made the table, so the destructor releases it.
    if (!engine.handles) {
        engine.handles = std::make_unique<HandleTable>();
        createdHandles_ = true;
    }
    engine.context = std::make_shared<EngineContext>();
    std::unique_ptr<DeviceIdentity, EngineContext::Releaser> identity(CreateDeviceIdentity());
    // A null identity leaves the new context without one, so identity() throws afterwards.
    if (!identity) {
        return status::OutOfMemory;
    }
    identity->InitialiseIdentity(status, 0);
    // The identity moves into the context before its status is checked, so Stop releases it even
    // on failure.
    engine.context->SetIdentity(std::move(identity));
    if (IsError(status)) {
        return status;
    }
    // The engine is marked initialised only when every step has succeeded.
    engine.initialised = true;
    return kSuccess;
}

void EngineTestEnvironment::Stop() {
    EngineState& engine = Engine();
    // The context, and the identity in it, is reset before the providers; the handle table is left
    // in place.
    engine.initialised = false;
    engine.context.reset();
    engine.providers.reset();
}

std::unique_ptr<DeviceIdentity, EngineContext::Releaser>
EngineTestEnvironment::MakeOtherDeviceIdentity(EngineStatus& status, std::string_view machineGuid) {
    // Each call uses a new folder, other-device-1, other-device-2 and so on, so no two calls share
    // a data directory.
    const std::filesystem::path otherData =
        root_ / ("other-device-" + std::to_string(++otherDevices_));
    std::filesystem::create_directories(otherData);
    // The identity reads its settings only while it initialises; the token stays in memory.
    const SecureBuffer savedGuid = *Engine().settings.Find(setting::MachineGuid);
    // The data directory and machine GUID are switched only for the identity's initialisation,
    // then restored whether or not it succeeded.
    Store(setting::DataDirectory, Utf16SettingBytes(otherData.string()));
    SetMachineGuid(machineGuid);
    std::unique_ptr<DeviceIdentity, EngineContext::Releaser> identity(CreateDeviceIdentity());
    status = identity ? kSuccess : status::OutOfMemory;
    if (identity) {
        identity->InitialiseIdentity(status, 0);
    }
    Store(setting::DataDirectory, Utf16SettingBytes(dataDir_.string()));
    Store(setting::MachineGuid, std::string(savedGuid.view()));
    // On failure the partly made identity is released and null is returned, with status holding
    // the cause.
    if (IsError(status)) {
        identity.reset();
    }
    return identity;
}

KeyService& EngineTestEnvironment::keyService() const {
    // Throws when there is no provider registry, as before Start or after Stop, or when it holds
    // no key service.
    auto* keys = !Engine().providers
                     ? nullptr
                     : Engine().providers->Fetch<KeyService>(ProviderKind::KeyService);
    if (keys == nullptr) {
        throw std::logic_error("no key service: Start has not succeeded");
    }
    return *keys;
}

TokenStore& EngineTestEnvironment::tokenStore() const {
    auto* store = !Engine().providers
                      ? nullptr
                      : Engine().providers->Fetch<TokenStore>(ProviderKind::TokenStore);
    if (store == nullptr) {
        throw std::logic_error("no token store: Start has not succeeded");
    }
    return *store;
}

DeviceIdentity& EngineTestEnvironment::identity() const {
    // Throws when no context exists or the context holds no identity.
    if (!Engine().context || Engine().context->identity() == nullptr) {
        throw std::logic_error("no device identity: Start has not succeeded");
    }
    return *Engine().context->identity();
}

}  // namespace pellan::testing
