#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/plugins/crypto/CryptoProvider.h"

namespace pellan {
namespace {

TEST(CryptoProvider, SharedObjectsAreMadeOnceAndReady) {
    RandomSource* random = EnsureRandomSource();
    ASSERT_NE(random, nullptr);
    EXPECT_TRUE(random->Seeded());

    // Concurrent first requests must all see one object per kind.
    std::vector<std::array<const void*, 5>> seen(4);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot] {
            slot = {EnsureRandomSource(), GetCryptoPrimitives(), GetGcmCipher(), GetCbcCipher(),
                    GetRsaKeyOps()};
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& slot : seen) {
        EXPECT_EQ(slot, seen.front());
        for (const void* object : slot) {
            EXPECT_NE(object, nullptr);
        }
    }
    EXPECT_EQ(seen.front()[0], random);
}

TEST(CryptoProvider, CbcCipherOnlyGeneratesKeys) {
    CbcCipher* cbc = GetCbcCipher();
    ASSERT_NE(cbc, nullptr);
    std::array<std::uint8_t, 16> key{};
    EngineStatus status = status::GeneralFailure;
    cbc->GenerateKey(status, 16, key.data());
    EXPECT_EQ(status, kSuccess);
    EXPECT_NE(key, decltype(key){});

    std::array<std::uint8_t, 64> out{};
    std::uint32_t outLen = 0;
    cbc->Encrypt(status, 16, key.data(), key.data(), key.data(), out.size(), &outLen, out.data());
    EXPECT_EQ(status, status::NotImplemented);
    cbc->Decrypt(status, 16, key.data(), key.data(), key.data(), out.size(), &outLen, out.data());
    EXPECT_EQ(status, status::NotImplemented);
}

}  // namespace
}  // namespace pellan
