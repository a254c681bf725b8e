/*
 * Tests engine start-up, the entry points before start-up, and the clean-up run on an uncaught
 * exception. Engine state is process-wide, so each test reruns itself in a child process. The
 * parent makes an EngineSandbox and passes its environment and an optional phase; the child
 * borrows that sandbox, starts the engine and makes the real checks. The parent judges the child's
 * exit code and output, which also lets one test let the child die and read the order its clean-up
 * routines printed in.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "engine/frame/EngineContext.h"
#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/registry/ProviderRegistry.h"
#include "engine/startup/UrlAllowList.h"
#include "service/CleanupList.h"
#include "service/FaultHandler.h"
#include "tests/engine/harness/ChildProcess.h"
#include "tests/engine/harness/EngineSandbox.h"
#include "tests/engine/harness/NewValue.h"

namespace pellan::testing {
namespace {

// Reruns the current test in a child process with the given environment and phase. The child must
// exit normally with code 0, and its output is shown when it does not.
void ExpectChildPasses(const EnvironmentList& environment = {}, const std::string& phase = {}) {
    const ChildResult child = RunThisTestInChild(environment, phase);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

// One call of every entry point, with arguments that would pass their own checks.
std::vector<std::pair<const char*, std::function<EngineStatus()>>> EveryEntryPoint() {
    // These are static so capture-less lambdas can name them and output pointers stay valid after
    // this function returns.
    static std::uint8_t bytes[1024];
    static std::uint64_t owner = 0;
    static SecureDataPolicy policy{};
    static std::uint32_t size = 0;
    static std::uint64_t word = 0;
    static EngineHandle out = 0;
    constexpr EngineHandle h = 43;
    // Text outputs share the byte buffer. text is a local pointer, so the lambdas that use it
    // capture it.
    auto* text = reinterpret_cast<char*>(bytes);
    return {
        {"SecureDataCreateFromData",
         [] {
             return SecureDataCreateFromData(4, bytes, 0, nullptr, &policy, 0, 0, 1, &owner, "[]",
                                             &out);
         }},
        {"SecureDataCreateFromSealedData",
         [] { return SecureDataCreateFromSealedData(sizeof bytes, bytes, 0, &out); }},
        {"SecureDataChangeExtraKey", [] { return SecureDataChangeExtraKey(h, h); }},
        {"SecureDataGetDataSize", [] { return SecureDataGetDataSize(h, &size); }},
        {"SecureDataGetData", [] { return SecureDataGetData(h, sizeof bytes, bytes); }},
        {"SecureDataGetPolicy", [] { return SecureDataGetPolicy(h, &policy); }},
        {"SecureDataGetTagSize", [] { return SecureDataGetTagSize(h, &size); }},
        {"SecureDataGetTag", [] { return SecureDataGetTag(h, sizeof bytes, bytes); }},
        {"SecureDataGetSealedDataSize", [] { return SecureDataGetSealedDataSize(h, &size); }},
        {"SecureDataGetSealedData", [] { return SecureDataGetSealedData(h, sizeof bytes, bytes); }},
        {"SecureDataGetOwnersCount", [] { return SecureDataGetOwnersCount(h, &size); }},
        {"SecureDataGetOwners", [] { return SecureDataGetOwners(h, 8, &word); }},
        {"SecureDataGetCreator", [] { return SecureDataGetCreator(h, &word); }},
        {"SecureDataGetWebOwnersSize", [] { return SecureDataGetWebOwnersSize(h, &size); }},
        {"SecureDataGetWebOwners",
         [text] { return SecureDataGetWebOwners(h, sizeof bytes, text); }},
        {"SecureDataDestroy", [] { return SecureDataDestroy(h); }},
        {"SecureStorageRead", [] { return SecureStorageRead(u"item", 0, 0, &out); }},
        {"SecureStorageWrite", [] { return SecureStorageWrite(u"item", 0, h); }},
        {"SecureStorageDelete", [] { return SecureStorageDelete(u"item", 0); }},
        {"SecureTransportOpen",
         [] { return SecureTransportOpen("https://127.0.0.1/", nullptr, 0, 1000, &out); }},
        {"SecureTransportSetURL",
         [] { return SecureTransportSetURL(h, "https://127.0.0.1/", nullptr); }},
        {"SecureTransportSetMethod", [] { return SecureTransportSetMethod(h, 1); }},
        {"SecureTransportSetHeaders", [] { return SecureTransportSetHeaders(h, "{}"); }},
        {"SecureTransportSendRequest",
         [] { return SecureTransportSendRequest(h, "{}", 1, "[]", &size, &size, &size); }},
        {"SecureTransportGetResponseHeader",
         [text] { return SecureTransportGetResponseHeader(h, sizeof bytes, text); }},
        {"SecureTransportGetResponseBody",
         [text] { return SecureTransportGetResponseBody(h, sizeof bytes, text); }},
        {"SecureTransportAbort", [] { return SecureTransportAbort(h); }},
        {"SecureTransportDestroy", [] { return SecureTransportDestroy(h); }},
    };
}

// Before a successful start-up, every entry point must answer GeneralFailure whatever its
// arguments.
void ExpectEveryEntryPointRefuses() {
    for (const auto& [name, call] : EveryEntryPoint()) {
        EXPECT_EQ(call(), status::GeneralFailure) << name;
    }
}

// The bytes of a UTF-16LE text, with its terminator unless cut to a byte count.
std::string Utf16Bytes(std::string_view ascii) {
    // Each ASCII character becomes that byte plus a zero byte, followed by a two-byte zero
    // terminator: "*" gives '*', 0, 0, 0.
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes + std::string(2, '\0');
}

std::string SettingBytes(std::uint32_t number) {
    // A missing setting returns a marker text, so the comparison fails with a readable value.
    const SecureBuffer* value = Engine().settings.Find(number);
    return value != nullptr ? std::string(value->view()) : std::string("<missing>");
}

TEST(EngineStartup, EveryEntryPointAnswersGeneralFailureBeforeStartUp) {
    // Here the child runs with no sandbox and never starts the engine.
    if (!InChild()) {
        ExpectChildPasses();
        return;
    }
    ExpectEveryEntryPointRefuses();
}

TEST(EngineStartup, MachineWithoutIdentifierFailsAndStaysUninitialised) {
    if (!InChild()) {
        // The sandbox is made without a machine identifier, so start-up must fail.
        const EngineSandbox noMachineId(false);
        ExpectChildPasses(noMachineId.environment());
        return;
    }
    EXPECT_EQ(EngineSandbox::Borrow().Start(), status::GeneralFailure);
    // The failed start-up must leave the engine uninitialised, store no MachineGuid, and leave
    // every entry point still refusing.
    EXPECT_FALSE(Engine().initialised);
    EXPECT_EQ(Engine().settings.Find(setting::MachineGuid), nullptr);
    ExpectEveryEntryPointRefuses();
}

TEST(EngineStartup, StartUpStoresTheMachineFactsAndMakesEveryComponent) {
    if (!InChild()) {
        const EngineSandbox sandbox;
        ExpectChildPasses(sandbox.environment());
        return;
    }
    const EngineSandbox sandbox = EngineSandbox::Borrow();
    ASSERT_EQ(sandbox.Start(), kSuccess);
    EngineState& engine = Engine();
    EXPECT_TRUE(engine.initialised);

    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    // The expected directories come from the running executable, and the folder name is its last
    // component. For a folder named tests, the FolderName setting must be the first 5 bytes of its
    // UTF-16 form: t, 0, e, 0, s.
    const std::string folder = program.parent_path().filename().string();
    EXPECT_EQ(SettingBytes(setting::UrlAllowListFirst), Utf16Bytes("*"));
    EXPECT_EQ(SettingBytes(setting::ProgramDirectory), Utf16Bytes(program.parent_path().string()));
    EXPECT_EQ(SettingBytes(setting::DataDirectory), Utf16Bytes(sandbox.dataDirectory().string()));
    // N bytes for a folder name of N characters.
    EXPECT_EQ(SettingBytes(setting::FolderName), Utf16Bytes(folder).substr(0, folder.size()));
    // The machine GUID is kept as narrow text with one zero byte after it, not as UTF-16.
    EXPECT_EQ(SettingBytes(setting::MachineGuid),
              std::string(EngineSandbox::kMachineGuid) + std::string(1, '\0'));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.dataDirectory()));

    ASSERT_NE(engine.providers, nullptr);
    // Each of the four provider kinds must be registered.
    for (ProviderKind kind : {ProviderKind::StorageFactory, ProviderKind::ConnectionFactory,
                              ProviderKind::KeyService, ProviderKind::TokenStore}) {
        EXPECT_NE(engine.providers->Fetch<RegistryProvider>(kind), nullptr)
            << static_cast<int>(kind);
    }
    ASSERT_NE(engine.handles, nullptr);
    ASSERT_NE(engine.context, nullptr);
    ASSERT_NE(engine.context->identity(), nullptr);
    EXPECT_EQ(engine.context->identity()->objectId(), 42u);
    EXPECT_FALSE(engine.context->identity()->TokenBytes().empty());
    ASSERT_NE(engine.urlAllowList, nullptr);
    EXPECT_TRUE(engine.urlAllowList->allowsAll());

    // The key service's installation settings were made on the way.
    std::ifstream registry(sandbox.root() / "registry.json");
    // The settings store file must now hold BaseSecretSeed, the name TokenCodec reads to derive
    // the token key.
    const std::string stored{std::istreambuf_iterator<char>(registry), {}};
    EXPECT_NE(stored.find("BaseSecretSeed"), std::string::npos) << stored;

    // A second call succeeds and makes nothing new.
    const auto* handles = engine.handles.get();
    const auto* identity = engine.context->identity();
    // A second EngineInitialize returns success and keeps the same handle table and identity,
    // compared by address.
    EXPECT_EQ(EngineInitialize(), kSuccess);
    EXPECT_EQ(engine.handles.get(), handles);
    EXPECT_EQ(engine.context->identity(), identity);
}

TEST(EngineStartup, FreshProcessReadsItemsTheFirstOneWrote) {
    constexpr char16_t kItem[] = u"kept-across-restarts";
    const std::string plaintext = "survives a restart";
    if (!InChild()) {
        const EngineSandbox sandbox;
        // The two phases run in separate children on one sandbox, so the read phase sees only what
        // the write phase left on disk.
        ExpectChildPasses(sandbox.environment(), "write");
        ExpectChildPasses(sandbox.environment(), "read");
        return;
    }
    ASSERT_EQ(EngineSandbox::Borrow().Start(), kSuccess);
    if (ChildPhase() == "write") {
        NewValue value;
        value.data = plaintext;
        EngineHandle handle = 0;
        ASSERT_EQ(value.Create(handle), kSuccess);
        ASSERT_EQ(SecureStorageWrite(kItem, 0, handle), kSuccess);
    } else {
        EngineHandle handle = 0;
        ASSERT_EQ(SecureStorageRead(kItem, 0, 0, &handle), kSuccess);
        std::string read;
        EXPECT_EQ(ReadValue(handle, read), kSuccess);
        EXPECT_EQ(read, plaintext);
    }
}

// Observers of the clean-up: each writes what it sees of the engine when its turn comes.
void Say(const std::string& line) {
    // Writes straight to the descriptor, skipping stdio buffers whose contents may be lost when
    // the process aborts. A short or failed write is ignored.
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
}

std::string Present(bool present) {
    return present ? "present" : "gone";
}

std::string EngineView() {
    const EngineState& engine = Engine();
    return "handles " + Present(engine.handles != nullptr) + ", context " +
           Present(engine.context != nullptr) + ", allow-list " +
           Present(engine.urlAllowList != nullptr);
}

// Sits in the handle table; released by the table's clean-up.
class TableProbe final : public EngineObject {
  public:
    EngineObjectType type() const override { return EngineObjectType::TransportSession; }
    // Prints what is still present when the handle table releases the probe, then frees it.
    // Context and allow-list are expected present, which puts the table's clean-up before both.
    void release() override {
        Say("table probe released: context " + Present(Engine().context != nullptr) +
            ", allow-list " + Present(Engine().urlAllowList != nullptr));
        delete this;
    }
};

// Stands in for the device identity; released by the context's clean-up.
class IdentityProbe final : public DeviceIdentity {
  public:
    // Prints when the context releases the probe. Handles already gone with the allow-list still
    // present puts the context's clean-up after the table's and before the allow-list's.
    void release() override {
        Say("identity probe released: handles " + Present(Engine().handles != nullptr) +
            ", allow-list " + Present(Engine().urlAllowList != nullptr));
        delete this;
    }
};

TEST(EngineStartup, UncaughtExceptionRunsTheCleanUpRoutinesInCreationOrder) {
    if (!InChild()) {
        const EngineSandbox sandbox;
        const ChildResult child = RunThisTestInChild(sandbox.environment());
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.exitCode, 255) << child.output;
        // The lines must appear in this order: the routine appended before start-up, the table,
        // the context's identity, then the routine appended after start-up, which finds everything
        // gone.
        const std::string expected =
            "before start-up: handles present, context present, allow-list present\n"
            "table probe released: context present, allow-list present\n"
            "identity probe released: handles gone, allow-list present\n"
            "after start-up: handles gone, context gone, allow-list gone\n";
        EXPECT_NE(child.output.find(expected), std::string::npos) << child.output;
        return;
    }
    // Routines appended around start-up's own show that the list runs whole and in order.
    ASSERT_TRUE(CleanupList::Instance().Append([] { Say("before start-up: " + EngineView()); }));
    ASSERT_EQ(EngineSandbox::Borrow().Start(), kSuccess);
    ASSERT_TRUE(CleanupList::Instance().Append([] { Say("after start-up: " + EngineView()); }));

    EngineHandle value = 0;
    // A real value is created too, so the table holds an ordinary object besides the probe.
    ASSERT_EQ(NewValue{}.Create(value), kSuccess);
    // The probe is allocated with new, and its release deletes it.
    ASSERT_NE(Engine().handles->Insert(new TableProbe()), 0u);
    // The context's identity becomes the probe, so the context's clean-up is what prints its line.
    Engine().context->SetIdentity(
        std::unique_ptr<DeviceIdentity, EngineContext::Releaser>(new IdentityProbe()));

    // Nothing catches an exception that leaves a thread's function.
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
    // This line is reached only if the process survives the exception; the parent would see that
    // as a missing exit code 255.
    ADD_FAILURE() << "the process outlived an uncaught exception";
}

}  // namespace
}  // namespace pellan::testing
