/*
 * Checks the table returned by GetCryptoPrimitives against vector files and argument rules:
 * SHA-256, PBKDF2 with HMAC-SHA256, random bytes, and the fixed-shape CMAC-AES128 entry.
 * ComputeCmacAes128, the computation under that entry, is tested directly against Wycheproof CMAC
 * vectors and one-block SP 800-108 counter-mode KDF vectors. Each vector loop pins how many
 * records it checked, so an unreadable or truncated file cannot pass silently. Null pointers,
 * empty inputs, wrong lengths and short capacities each map to a specific status, which these
 * tests pin down.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/crypto/Cmac.h"
#include "engine/plugins/crypto/CryptoProvider.h"
#include "tests/engine/plugins/crypto/VectorFiles.h"

namespace pellan {
namespace {

using test::Bytes;
using test::Hex;
using test::HexMember;

// The fixture fetches the primitives table once per test, and SetUp stops the test before a null
// table is used.
class CryptoPrimitivesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(primitives_, nullptr); }

    CryptoPrimitives* primitives_ = GetCryptoPrimitives();
};

TEST_F(CryptoPrimitivesTest, Sha256MatchesNistVectors) {
    int checked = 0;
    for (const char* file : {"hashes/SHA2/SHA256ShortMsg.rsp", "hashes/SHA2/SHA256LongMsg.rsp"}) {
        for (const test::Record& record :
             test::ReadNistRecords(test::CryptographyVectorsFile(file))) {
            // Len counts bits while Sha256 takes bytes, so Len 200 is passed as 25 bytes.
            const std::uint32_t bits = std::stoul(record.at("Len"));
            const Bytes msg = Hex(record.at("Msg"));
            std::array<std::uint8_t, 32> digest{};
            EngineStatus status = kSuccess;
            primitives_->Sha256(status, bits / 8, msg.data(), digest.size(), digest.data());
            // The file's Len 0 record is expected to be refused with GeneralFailure, matching the
            // empty-input rule in ArgumentRules.
            if (bits == 0) {
                // An empty input is refused rather than hashed.
                EXPECT_EQ(status, status::GeneralFailure);
                continue;
            }
            ASSERT_EQ(status, kSuccess) << file << " Len " << bits;
            EXPECT_EQ(Bytes(digest.begin(), digest.end()), Hex(record.at("MD")))
                << file << " Len " << bits;
            ++checked;
        }
    }
    // More than 100 hashed records means both files were actually read.
    EXPECT_GT(checked, 100);
}

TEST_F(CryptoPrimitivesTest, Pbkdf2MatchesWycheproofVectors) {
    test::JsonPtr root = test::LoadWycheproof("pbkdf2_hmacsha256_test.json");
    ASSERT_TRUE(root);
    int checked = 0;
    std::size_t g = 0;
    const json_t* group = nullptr;
    // Jansson's foreach macro walks the array, assigning the index and the element on each pass.
    json_array_foreach(json_object_get(root.get(), "testGroups"), g, group) {
        std::size_t t = 0;
        const json_t* vector = nullptr;
        json_array_foreach(json_object_get(group, "tests"), t, vector) {
            const Bytes password = HexMember(vector, "password");
            const Bytes salt = HexMember(vector, "salt");
            const Bytes expected = HexMember(vector, "dk");
            const auto iterations = json_integer_value(json_object_get(vector, "iterationCount"));
            const std::uint8_t empty = 0;
            Bytes derived(expected.size());
            EngineStatus status = kSuccess;
            // An empty password or salt is passed as a pointer to a zero byte, so the primitive's
            // null checks, which give NullArgument, are not triggered by an empty vector's data().
            primitives_->DeriveKeyPbkdf2(
                status, password.size(), password.empty() ? &empty : password.data(), salt.size(),
                salt.empty() ? &empty : salt.data(), static_cast<std::uint32_t>(iterations),
                derived.size(), derived.data());
            const auto id = json_integer_value(json_object_get(vector, "tcId"));
            // Every vector in this file is expected to be valid; an invalid one would need a
            // different check, so it stops the test.
            ASSERT_EQ(test::Text(vector, "result"), "valid") << "tcId " << id;
            ASSERT_EQ(status, kSuccess) << "tcId " << id;
            EXPECT_EQ(derived, expected) << "tcId " << id;
            ++checked;
        }
    }
    // Exactly 60 derivations must be checked.
    EXPECT_EQ(checked, 60);
}

// The computation beneath the MAC entry, on messages of every length.
TEST(CmacAes128, MatchesWycheproofVectors) {
    test::JsonPtr root = test::LoadWycheproof("aes_cmac_test.json");
    ASSERT_TRUE(root);
    int checked = 0;
    std::size_t g = 0;
    const json_t* group = nullptr;
    json_array_foreach(json_object_get(root.get(), "testGroups"), g, group) {
        // Groups with other key sizes are still run, and ComputeCmacAes128 must refuse their keys.
        const bool aes128 = json_integer_value(json_object_get(group, "keySize")) == 128;
        std::size_t t = 0;
        const json_t* vector = nullptr;
        json_array_foreach(json_object_get(group, "tests"), t, vector) {
            const Bytes key = HexMember(vector, "key");
            const Bytes msg = HexMember(vector, "msg");
            const auto id = json_integer_value(json_object_get(vector, "tcId"));
            std::array<std::uint8_t, 16> tag{};
            const bool computed = ComputeCmacAes128(key, msg, tag);
            if (!aes128) {
                EXPECT_FALSE(computed) << "key of " << key.size() << " bytes, tcId " << id;
                continue;
            }
            ASSERT_TRUE(computed) << "tcId " << id;
            const bool matches = Bytes(tag.begin(), tag.end()) == HexMember(vector, "tag");
            // The tag must match exactly when the vector is marked valid and differ otherwise.
            EXPECT_EQ(matches, test::Text(vector, "result") == "valid") << "tcId " << id;
            ++checked;
        }
    }
    // 102 AES-128 vectors are expected, valid and invalid together.
    EXPECT_EQ(checked, 102);
}

// One iteration of the SP 800-108 counter-mode KDF with an 8-bit counter placed before the
// fixed input: the construction of the sealing key.
TEST(CmacAes128, SingleBlockCounterModeKdfMatchesNistVectors) {
    int checked = 0;
    for (const test::Record& record :
         test::ReadNistRecords(test::CryptographyVectorsFile("KDF/nist-800-108-KBKDF-CTR.txt"))) {
        // CMAC-AES128 with the counter before the fixed input, an 8-bit counter and a 128-bit
        // output: a single CMAC block covers the whole output, so one iteration suffices.
        if (record.at("PRF") != "CMAC_AES128" || record.at("CTRLOCATION") != "BEFORE_FIXED" ||
            record.at("RLEN") != "8_BITS" || record.at("L") != "128") {
            continue;
        }
        // The first counter value, 1, as one byte, followed by the fixed input.
        Bytes block{0x01};
        const Bytes fixed = Hex(record.at("FixedInputData"));
        block.insert(block.end(), fixed.begin(), fixed.end());
        std::array<std::uint8_t, 16> derived{};
        ASSERT_TRUE(ComputeCmacAes128(Hex(record.at("KI")), block, derived));
        EXPECT_EQ(Bytes(derived.begin(), derived.end()), Hex(record.at("KO")))
            << "COUNT " << record.at("COUNT");
        ++checked;
    }
    // Exactly 10 records pass the filter.
    EXPECT_EQ(checked, 10);
}

// The entry accepts only a 44-byte message and a 16-byte key, and it needs an output capacity of
// at least 16.
TEST_F(CryptoPrimitivesTest, CmacEntryTakesTheDerivationBlockOnly) {
    const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes msg(45);
    for (std::size_t i = 0; i < msg.size(); ++i) {
        // A simple non-constant pattern: 1, 8, 15, and so on.
        msg[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::array<std::uint8_t, 16> expected{};
    // The expected tag is computed over the first 44 bytes of the 45-byte buffer.
    ASSERT_TRUE(ComputeCmacAes128(key, std::span(msg).first(44), expected));

    std::array<std::uint8_t, 17> out{};
    std::uint32_t outLen = 0;
    EngineStatus status = kSuccess;
    // Only 44 of the 45 bytes are passed, and the capacity given is 16 although the array has room
    // for 17.
    primitives_->CmacAes128(status, 44, msg.data(), 16, key.data(), 16, &outLen, out.data());
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(outLen, 16u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));

    struct Case {
        const char* name;
        std::uint32_t msgLen;
        const std::uint8_t* msg;
        std::uint32_t keyLen;
        const std::uint8_t* key;
        std::uint32_t capacity;
        std::uint32_t* outLen;
        std::uint8_t* out;
        EngineStatus expected;
    };
    // Each case changes one argument of the good call above. Null pointers give NullArgument; a
    // wrong message length, key length or capacity gives CryptoFailed.
    const Case cases[] = {
        {"null msg", 44, nullptr, 16, key.data(), 16, &outLen, out.data(), status::NullArgument},
        {"null key", 44, msg.data(), 16, nullptr, 16, &outLen, out.data(), status::NullArgument},
        {"null outLen", 44, msg.data(), 16, key.data(), 16, nullptr, out.data(),
         status::NullArgument},
        {"null out", 44, msg.data(), 16, key.data(), 16, &outLen, nullptr, status::NullArgument},
        {"43-byte message", 43, msg.data(), 16, key.data(), 16, &outLen, out.data(),
         status::CryptoFailed},
        {"45-byte message", 45, msg.data(), 16, key.data(), 16, &outLen, out.data(),
         status::CryptoFailed},
        {"15-byte key", 44, msg.data(), 15, key.data(), 16, &outLen, out.data(),
         status::CryptoFailed},
        {"capacity 15", 44, msg.data(), 16, key.data(), 15, &outLen, out.data(),
         status::CryptoFailed},
    };
    for (const Case& c : cases) {
        // Reset each time, so a call that leaves status untouched shows up as kSuccess.
        status = kSuccess;
        primitives_->CmacAes128(status, c.msgLen, c.msg, c.keyLen, c.key, c.capacity, c.outLen,
                                c.out);
        EXPECT_EQ(status, c.expected) << c.name;
    }
}

TEST_F(CryptoPrimitivesTest, ArgumentRules) {
    std::array<std::uint8_t, 32> out{};
    const std::uint8_t data[4] = {1, 2, 3, 4};
    EngineStatus status = kSuccess;

    struct ShaCase {
        const char* name;
        std::uint32_t len;
        const std::uint8_t* data;
        std::uint32_t capacity;
        std::uint8_t* out;
    };
    // Sha256 reports GeneralFailure for all four cases, including the null pointers, unlike the
    // other entries, which use NullArgument.
    const ShaCase shaCases[] = {
        {"empty input", 0, data, 32, out.data()},
        {"null data", 4, nullptr, 32, out.data()},
        {"null out", 4, data, 32, nullptr},
        {"capacity 31", 4, data, 31, out.data()},
    };
    for (const ShaCase& c : shaCases) {
        status = kSuccess;
        primitives_->Sha256(status, c.len, c.data, c.capacity, c.out);
        EXPECT_EQ(status, status::GeneralFailure) << c.name;
    }

    // The value of missing picks the one null pointer: 0 for the password, 1 for the salt, 2 for
    // the output.
    for (int missing = 0; missing < 3; ++missing) {
        status = kSuccess;
        primitives_->DeriveKeyPbkdf2(status, 4, missing == 0 ? nullptr : data, 4,
                                     missing == 1 ? nullptr : data, 1, 16,
                                     missing == 2 ? nullptr : out.data());
        EXPECT_EQ(status, status::NullArgument) << "missing argument " << missing;
    }
    // Status still holds NullArgument from the loop, so reading CryptoFailed shows this call set
    // it.
    primitives_->DeriveKeyPbkdf2(status, 4, data, 4, data, 0, 16, out.data());
    EXPECT_EQ(status, status::CryptoFailed) << "zero iterations";

    // 32 bytes, the SHA-256 digest size.
    EXPECT_EQ(primitives_->DigestSize(), 32u);
}

TEST_F(CryptoPrimitivesTest, RandomBytesFillsTheBuffer) {
    std::array<std::uint8_t, 64> first{};
    std::array<std::uint8_t, 64> second{};
    EngineStatus status = status::GeneralFailure;
    primitives_->RandomBytes(status, first.size(), first.data());
    ASSERT_EQ(status, kSuccess);
    primitives_->RandomBytes(status, second.size(), second.data());
    ASSERT_EQ(status, kSuccess);
    // Two 64-byte draws are expected to differ, and the first must not be all zeros.
    EXPECT_NE(first, second);
    EXPECT_NE(first, decltype(first){});

    // Status is kSuccess from the previous call, so NullArgument shows the null buffer was
    // reported.
    primitives_->RandomBytes(status, 16, nullptr);
    EXPECT_EQ(status, status::NullArgument);
}

}  // namespace
}  // namespace pellan
