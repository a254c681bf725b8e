/*
 * Checks how engine start-up handles the token file and how the device identity is built from
 * machine settings. Each test gets its own EngineTestEnvironment, starts it, and inspects the
 * token folder, file modes and the key service's answers. Signing with one token and verifying
 * after a restart or a spoiled file shows whether the same key pairs came back. The later tests
 * drive TokenStore and DeviceIdentity directly to pin down size limits, null arguments and
 * copy-buffer rules.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/frame/EngineSettings.h"
#include "engine/plugins/token/DeviceIdentity.h"
#include "engine/plugins/token/KeyService.h"
#include "engine/plugins/token/TokenStore.h"
#include "tests/support/EngineTestEnvironment.h"

namespace pellan {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as no bytes instead of failing the test here.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates first, so writing fewer bytes than the file held leaves none of the old tail.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

// Set-aside files keep the token's name plus a distinguishing suffix, and this prefix alone picks
// them out whatever follows it.
std::vector<fs::path> SetAsideFiles(const fs::path& folder) {
    std::vector<fs::path> aside;
    for (const fs::path& file : FilesIn(folder)) {
        if (file.filename().string().starts_with("pellan0-0.token.replaced-")) {
            aside.push_back(file);
        }
    }
    return aside;
}

// Keeps only the permission bits, so 0600 compares regardless of file type. A failed stat records
// a test failure and returns 0 from the zeroed struct.
unsigned Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Copies a span into Bytes so gtest can compare it with == and print it.
Bytes Span(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// Signs with the identity's own token and binding, the pair the key service needs to open the
// token and reach its keys. The signature fills a 256-byte buffer.
std::array<std::uint8_t, 256> SignWithIdentity(testing::EngineTestEnvironment& env,
                                               const Bytes& data) {
    KeyService* keys = &env.keyService();
    DeviceIdentity* identity = &env.identity();
    std::array<std::uint8_t, 256> sig{};
    EngineStatus status = kSuccess;
    const auto token = identity->TokenBytes();
    const auto binding = identity->BindingValue();
    keys->Sign(status, data.size(), data.data(), token.size(), token.data(), binding.size(),
               binding.data(), sig.size(), sig.data());
    EXPECT_EQ(status, kSuccess);
    return sig;
}

// Returns the status instead of expecting success, so callers can check that an old signature
// fails.
EngineStatus VerifyWithIdentity(testing::EngineTestEnvironment& env, const Bytes& data,
                                const std::array<std::uint8_t, 256>& sig) {
    KeyService* keys = &env.keyService();
    DeviceIdentity* identity = &env.identity();
    EngineStatus status = kSuccess;
    const auto token = identity->TokenBytes();
    const auto binding = identity->BindingValue();
    keys->Verify(status, data.size(), data.data(), token.size(), token.data(), binding.size(),
                 binding.data(), sig.size(), sig.data());
    return status;
}

TEST(TokenStartup, FirstStartCreatesTheTokenFileInTheTokenFolder) {
    testing::EngineTestEnvironment env;
    // The environment starts with no token file, so the file seen afterwards was made by this
    // start.
    ASSERT_FALSE(fs::exists(env.tokenFile()));
    ASSERT_EQ(env.Start(), kSuccess);
    ASSERT_TRUE(fs::is_regular_file(env.tokenFile()));
    EXPECT_EQ(ReadFile(env.tokenFile()), Span(env.identity().TokenBytes()));
    EXPECT_EQ(Mode(env.tokenFile()), 0600u);
    // Nothing but the token: no replacement left behind, nothing set aside.
    EXPECT_EQ(FilesIn(env.tokenFolder()).size(), 1u);
}

TEST(TokenStartup, SecondStartOpensTheSameTokenWithTheSameKeys) {
    testing::EngineTestEnvironment env;
    ASSERT_EQ(env.Start(), kSuccess);
    // The token, a signature and the settings store text are captured before the restart, so each
    // can be compared after it.
    const Bytes token = ReadFile(env.tokenFile());
    const Bytes data = {1, 2, 3, 4};
    const auto sig = SignWithIdentity(env, data);
    const std::string registry = [&] {
        std::ifstream in(env.registryFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();

    ASSERT_EQ(env.Restart(), kSuccess);
    EXPECT_EQ(Span(env.identity().TokenBytes()), token);
    EXPECT_EQ(ReadFile(env.tokenFile()), token);
    // A signature made before the restart still verifies, showing that the same key pairs came out
    // of the same token.
    EXPECT_EQ(VerifyWithIdentity(env, data, sig), kSuccess);
    EXPECT_TRUE(SetAsideFiles(env.tokenFolder()).empty());
    // The installation settings were made on the first start and left alone on the second.
    std::ifstream in(env.registryFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), registry);
}

TEST(TokenStartup, ATokenThatDoesNotOpenIsReplacedAndKeptAside) {
    struct Case {
        const char* what;
        // Changes the token file (or the machine) between the two starts.
        std::function<void(testing::EngineTestEnvironment&)> spoil;
    };
    // Each case spoils a working token differently. Another machine GUID changes the binding so
    // the token no longer opens. A first byte of 1 makes the little-endian version word 1. Padding
    // to 5001 bytes goes past the size TokenStore reads. An empty file has no header at all.
    const Case cases[] = {
        {"another machine's token",
         [](testing::EngineTestEnvironment& env) {
             env.SetMachineGuid(testing::EngineTestEnvironment::kOtherMachineGuid);
         }},
        {"version 1",
         [](testing::EngineTestEnvironment& env) {
             Bytes token = ReadFile(env.tokenFile());
             token[0] = 1;
             WriteFile(env.tokenFile(), token);
         }},
        {"5001 bytes",
         [](testing::EngineTestEnvironment& env) {
             Bytes token = ReadFile(env.tokenFile());
             token.resize(5001, 0x5A);
             WriteFile(env.tokenFile(), token);
         }},
        {"an empty file",
         [](testing::EngineTestEnvironment& env) { WriteFile(env.tokenFile(), {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh environment per case keeps set-aside files from one case out of the next.
        testing::EngineTestEnvironment env;
        ASSERT_EQ(env.Start(), kSuccess);
        const Bytes data = {9, 8, 7};
        const auto sig = SignWithIdentity(env, data);
        env.Stop();
        // Spoiling happens between Stop and Start, so the second start is the one that meets the
        // bad file.
        c.spoil(env);
        // The spoiled bytes are kept for comparison. The file is then made 0644, so a set-aside
        // file found at 0600 shows the mode was set rather than carried over.
        const Bytes spoiled = ReadFile(env.tokenFile());
        ::chmod(env.tokenFile().c_str(), 0644);

        ASSERT_EQ(env.Start(), kSuccess);
        const Bytes replacement = ReadFile(env.tokenFile());
        // Start-up still succeeds: a token that does not open is replaced instead of failing
        // start-up.
        EXPECT_NE(replacement, spoiled);
        EXPECT_EQ(Span(env.identity().TokenBytes()), replacement);
        // New key pairs: what was signed before no longer verifies.
        EXPECT_EQ(VerifyWithIdentity(env, data, sig), status::InvalidSealedData);

        // Exactly one set-aside file, holding the spoiled bytes unchanged, sits beside the
        // replacement, which makes two files.
        const auto aside = SetAsideFiles(env.tokenFolder());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadFile(aside[0]), spoiled);
        EXPECT_EQ(Mode(aside[0]), 0600u);
        EXPECT_EQ(FilesIn(env.tokenFolder()).size(), 2u);
    }
}

// Two tokens set aside back to back must both survive under different names; a name shared by both
// would leave only one content.
TEST(TokenStartup, FilesSetAsideInTheSameSecondKeepDistinctNames) {
    testing::EngineTestEnvironment env;
    ASSERT_EQ(env.Start(), kSuccess);
    TokenStore& store = env.tokenStore();
    const Bytes first = {1};
    const Bytes second = {2};
    EngineStatus status = kSuccess;
    // Each round writes the token file anew and then sets it aside, so no token file remains
    // afterwards.
    for (const Bytes* content : {&first, &second}) {
        store.WriteToken(status, content->size(), content->data(), "pellan0-0.token");
        ASSERT_EQ(status, kSuccess);
        store.SetTokenAside(status, "pellan0-0.token");
        ASSERT_EQ(status, kSuccess);
    }
    EXPECT_FALSE(fs::exists(env.tokenFile()));
    std::vector<Bytes> kept;
    for (const fs::path& file : SetAsideFiles(env.tokenFolder())) {
        kept.push_back(ReadFile(file));
    }
    // Directory order is unspecified, so the contents are sorted before comparing; {1} sorts
    // before {2}.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<Bytes>{first, second}));
    // Nothing to keep is no failure.
    store.SetTokenAside(status, "pellan0-0.token");
    EXPECT_EQ(status, kSuccess);
}

TEST(TokenStartup, TokenStoreReadAndWrite) {
    testing::EngineTestEnvironment env;
    ASSERT_EQ(env.Start(), kSuccess);
    TokenStore& store = env.tokenStore();
    EngineStatus status = kSuccess;
    // 5000 bytes is the largest token that reads back, as the 5001-byte write below shows.
    const Bytes bytes(5000, 0x42);
    store.WriteToken(status, bytes.size(), bytes.data(), "t.token");
    ASSERT_EQ(status, kSuccess);
    SecureBuffer read;
    std::uint32_t length = 0;
    store.ReadToken(status, &length, &read, "t.token");
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(Span(read.span()), bytes);

    // A failed read clears the output buffer as well as setting the status.
    store.ReadToken(status, &length, &read, "missing.token");
    EXPECT_EQ(status, status::StorageIoFailed);
    EXPECT_TRUE(read.empty());
    store.ReadToken(status, &length, nullptr, "t.token");
    EXPECT_EQ(status, status::NullArgument);
    // A null source with a nonzero size is refused.
    store.WriteToken(status, 1, nullptr, "t.token");
    EXPECT_EQ(status, status::NullArgument);

    // An oversized file is refused and left where it is.
    const Bytes oversized(5001, 0x42);
    // WriteToken does not limit size; the limit applies only when reading.
    store.WriteToken(status, oversized.size(), oversized.data(), "t.token");
    ASSERT_EQ(status, kSuccess);
    store.ReadToken(status, &length, &read, "t.token");
    EXPECT_EQ(status, status::InvalidTokenData);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(ReadFile(env.tokenFolder() / "t.token"), oversized);
}

TEST(DeviceIdentity, BindingValueIsTheDigestOfBothSettingsPaddedTo1024Bytes) {
    testing::EngineTestEnvironment env;
    ASSERT_EQ(env.Start(), kSuccess);
    // The expected value is rebuilt independently: the MachineGuid setting bytes followed by the
    // FolderName setting bytes, zero-filled to 1024 bytes and hashed with SHA-256 into 32 bytes.
    std::string block =
        testing::MachineGuidSettingBytes(testing::EngineTestEnvironment::kMachineGuid) +
        testing::FolderNameSettingBytes(testing::EngineTestEnvironment::kFolderName);
    block.resize(1024, '\0');
    std::array<std::uint8_t, 32> expected{};
    ASSERT_EQ(
        EVP_Digest(block.data(), block.size(), expected.data(), nullptr, EVP_sha256(), nullptr), 1);
    std::array<std::uint8_t, 32> copied{};
    EngineStatus status = kSuccess;
    env.identity().CopyBindingValue(status, copied.size(), copied.data());
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(copied, expected);
    EXPECT_EQ(env.identity().GetBindingSize(), 32u);
    EXPECT_EQ(env.identity().GetIdentifier(), 0u);
}

TEST(DeviceIdentity, CopyRules) {
    testing::EngineTestEnvironment env;
    ASSERT_EQ(env.Start(), kSuccess);
    DeviceIdentity& identity = env.identity();
    // The buffer is sized from GetTokenSize, which must equal the file's length for the exact-size
    // copy to match.
    std::vector<std::uint8_t> out(identity.GetTokenSize());
    EngineStatus status = kSuccess;
    identity.CopyToken(status, out.size(), out.data());
    EXPECT_EQ(status, kSuccess);
    EXPECT_EQ(out, ReadFile(env.tokenFile()));
    // The copy needs room for the whole token, and one byte short fails with GeneralFailure. A
    // binding buffer one byte short of 32 gives CopyFailed instead.
    identity.CopyToken(status, out.size() - 1, out.data());
    EXPECT_EQ(status, status::GeneralFailure);
    identity.CopyToken(status, out.size(), nullptr);
    EXPECT_EQ(status, status::NullArgument);
    identity.CopyBindingValue(status, 31, out.data());
    EXPECT_EQ(status, status::CopyFailed);
    identity.CopyBindingValue(status, 32, nullptr);
    EXPECT_EQ(status, status::NullArgument);

    // An identity that was never initialised has no token: copying fails and its size is 0.
    DeviceIdentity fresh;
    fresh.CopyToken(status, out.size(), out.data());
    EXPECT_EQ(status, status::GeneralFailure);
    EXPECT_EQ(fresh.GetTokenSize(), 0u);
}

TEST(DeviceIdentity, StartUpFailsWithoutUsableSettings) {
    testing::EngineTestEnvironment env;
    ASSERT_EQ(env.Start(), kSuccess);
    struct Case {
        const char* what;
        std::string guid;
    };
    // 259 and 258 together may take 1024 bytes and no more.
    const std::string folder =
        testing::FolderNameSettingBytes(testing::EngineTestEnvironment::kFolderName);
    // Each guid is sized so that the guid, its terminating zero byte and the folder setting add up
    // to exactly 1024 and then 1025. With a 20-byte folder setting the guids would be 1003 and
    // 1004 bytes.
    const Case cases[] = {
        {"exactly 1024 bytes", std::string(1024 - folder.size() - 1, 'g')},
        {"1025 bytes", std::string(1024 - folder.size(), 'g')},
    };
    for (const Case& c : cases) {
        env.SetMachineGuid(c.guid);
        // A new identity is initialised after each guid change, so each result reflects only that
        // guid.
        DeviceIdentity identity;
        EngineStatus status = kSuccess;
        identity.InitialiseIdentity(status, 0);
        if (c.guid.size() + 1 + folder.size() <= 1024) {
            EXPECT_EQ(status, kSuccess) << c.what;
        } else {
            EXPECT_EQ(status, status::GeneralFailure) << c.what;
        }
    }
}

TEST(DeviceIdentity, AnotherDeviceHasItsOwnBindingAndToken) {
    testing::EngineTestEnvironment env;
    ASSERT_EQ(env.Start(), kSuccess);
    const Bytes token = ReadFile(env.tokenFile());
    EngineStatus status = kSuccess;
    // The second identity gets its own binding and token without touching this machine's token
    // file, as the checks below confirm.
    auto other = env.MakeOtherDeviceIdentity(status);
    ASSERT_EQ(status, kSuccess);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(Span(other->BindingValue()), Span(env.identity().BindingValue()));
    EXPECT_NE(Span(other->TokenBytes()), token);
    EXPECT_EQ(ReadFile(env.tokenFile()), token);

    // This machine's binding does not open the other machine's token.
    const auto otherToken = other->TokenBytes();
    const auto binding = env.identity().BindingValue();
    // Opening the other machine's token with this machine's binding fails as InvalidTokenData.
    env.keyService().CheckToken(status, otherToken.size(), otherToken.data(), binding.size(),
                                binding.data());
    EXPECT_EQ(status, status::InvalidTokenData);
}

}  // namespace
}  // namespace pellan
