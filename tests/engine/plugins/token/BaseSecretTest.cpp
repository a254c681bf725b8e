#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/token/BaseSecret.h"
#include "engine/plugins/token/InstallationSettings.h"
#include "platform/SettingsStore.h"

namespace pellan {
namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

bool IsPrime(std::uint64_t value) {
    BnPtr bn(BN_new(), &BN_free);
    if (!bn || BN_set_word(bn.get(), value) != 1) {
        ADD_FAILURE() << "BIGNUM set-up failed";
        return false;
    }
    return BN_check_prime(bn.get(), nullptr, nullptr) == 1;
}

TEST(BaseSecret, EveryMultiplierGivesAFullPeriodSequence) {
    for (std::uint16_t m : kFullPeriodMultipliers) {
        const std::uint64_t modulus = std::uint64_t{m} * 65536 - 1;
        EXPECT_TRUE(IsPrime(modulus)) << m;
        EXPECT_TRUE(IsPrime((modulus - 1) / 2)) << m;
    }
}

TEST(BaseSecret, BytesAreTheLowBytesAfterEachStep) {
    struct Case {
        std::uint32_t seed;
        std::uint16_t multiplier;
        const char* hex;
    };
    // Worked out independently of the code under test.
    const Case cases[] = {
        {1, 36969, "69116fdf2b2111f180b9f49616d15c11"},
        {0xDEADBEEF, 60735, "7ef58dd6db2f26dacbb576a11d54b226"},
    };
    for (const Case& c : cases) {
        const SecureBuffer secret = BuildBaseSecret(c.seed, c.multiplier);
        std::ostringstream hex;
        for (std::uint8_t byte : secret) {
            hex << std::hex << (byte >> 4) << (byte & 0xF);
        }
        EXPECT_EQ(hex.str(), c.hex) << c.seed;
    }
}

class InstallationSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellan-install-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_NE(EnsureRandomSource(), nullptr);
        primitives_ = GetCryptoPrimitives();
        ASSERT_NE(primitives_, nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string FileText() const {
        std::ifstream in(folder_ / "registry.json");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path folder_;
    CryptoPrimitives* primitives_ = nullptr;
};

TEST_F(InstallationSettingsTest, AreCreatedOnceAndNeverChanged) {
    SettingsStore store(folder_ / "registry.json");
    InstallationSettings first;
    ASSERT_EQ(EnsureInstallationSettings(store, *primitives_, first), kSuccess);
    EXPECT_NE(first.seed, 0u);
    EXPECT_NE(
        std::find(kFullPeriodMultipliers.begin(), kFullPeriodMultipliers.end(), first.multiplier),
        kFullPeriodMultipliers.end());
    EXPECT_EQ(store.ReadNumber(kInstallationKey, kBaseSecretSeedName), first.seed);
    EXPECT_EQ(store.ReadNumber(kInstallationKey, kBaseSecretMultiplierName), first.multiplier);
    const std::string written = FileText();

    InstallationSettings again;
    ASSERT_EQ(EnsureInstallationSettings(store, *primitives_, again), kSuccess);
    EXPECT_EQ(again.seed, first.seed);
    EXPECT_EQ(again.multiplier, first.multiplier);
    EXPECT_EQ(FileText(), written);
}

TEST_F(InstallationSettingsTest, OnlyTheMissingValueIsCreated) {
    SettingsStore store(folder_ / "registry.json");
    ASSERT_TRUE(store.WriteNumber(kInstallationKey, kBaseSecretSeedName, 0x12345678));
    InstallationSettings settings;
    ASSERT_EQ(EnsureInstallationSettings(store, *primitives_, settings), kSuccess);
    EXPECT_EQ(settings.seed, 0x12345678u);
    EXPECT_EQ(store.ReadNumber(kInstallationKey, kBaseSecretMultiplierName), settings.multiplier);
}

TEST_F(InstallationSettingsTest, UnusableStoredValuesFailAndStayAsTheyAre) {
    struct Case {
        std::uint32_t seed;
        std::uint32_t multiplier;
    };
    // A zero seed or multiplier would give a secret of zeros; a multiplier over 16 bits cannot
    // be used at all.
    const Case cases[] = {{0, 36969}, {7, 0}, {7, 0x10000}};
    for (const Case& c : cases) {
        SettingsStore store(folder_ / "registry.json");
        ASSERT_TRUE(store.WriteNumber(kInstallationKey, kBaseSecretSeedName, c.seed));
        ASSERT_TRUE(store.WriteNumber(kInstallationKey, kBaseSecretMultiplierName, c.multiplier));
        InstallationSettings settings;
        EXPECT_EQ(EnsureInstallationSettings(store, *primitives_, settings),
                  status::GeneralFailure);
        EXPECT_EQ(store.ReadNumber(kInstallationKey, kBaseSecretSeedName), c.seed);
        EXPECT_EQ(store.ReadNumber(kInstallationKey, kBaseSecretMultiplierName), c.multiplier);
    }
}

TEST_F(InstallationSettingsTest, AnUnwritableStoreFails) {
    // A folder where the file should be: the store can be neither read nor replaced.
    std::filesystem::create_directory(folder_ / "blocked.json");
    SettingsStore store(folder_ / "blocked.json");
    InstallationSettings settings;
    EXPECT_EQ(EnsureInstallationSettings(store, *primitives_, settings), status::GeneralFailure);
}

}  // namespace
}  // namespace pellan
