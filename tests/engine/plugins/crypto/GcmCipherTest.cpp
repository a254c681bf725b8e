#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/crypto/GcmBlob.h"
#include "engine/plugins/crypto/OpenSslGcmCipher.h"
#include "tests/engine/plugins/crypto/VectorFiles.h"

namespace pellan {
namespace {

using test::Bytes;
using test::Hex;
using test::HexMember;

const std::uint8_t kNoAad[1] = {0};

Bytes MakeBlob(const Bytes& iv, const Bytes& tag, const Bytes& ct) {
    Bytes blob(iv);
    blob.insert(blob.end(), tag.begin(), tag.end());
    for (int i = 0; i < 4; ++i) {
        blob.push_back(static_cast<std::uint8_t>(ct.size() >> (8 * i)));
    }
    blob.insert(blob.end(), ct.begin(), ct.end());
    return blob;
}

class GcmCipherTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(cipher_, nullptr); }

    EngineStatus Decrypt(const Bytes& blob, const Bytes& key, const Bytes& aad, Bytes& plain) {
        plain.assign(cipher_->DecryptedSize(blob.size(), blob.data()), 0);
        std::uint32_t outLen = 0;
        EngineStatus status = kSuccess;
        cipher_->Decrypt(status, blob.size(), blob.data(), key.data(), aad.size(),
                         aad.empty() ? kNoAad : aad.data(), plain.size(), &outLen, plain.data());
        plain.resize(IsError(status) ? 0 : outLen);
        return status;
    }

    EngineStatus Encrypt(const Bytes& pt, const Bytes& key, const Bytes& iv, const Bytes& aad,
                         Bytes& blob) {
        blob.assign(pt.size() + gcm_blob::kOverhead, 0);
        std::uint32_t outLen = 0;
        EngineStatus status = kSuccess;
        cipher_->Encrypt(status, pt.size(), pt.empty() ? kNoAad : pt.data(), key.data(), iv.data(),
                         aad.size(), aad.empty() ? nullptr : aad.data(), blob.size(), &outLen,
                         blob.data());
        blob.resize(IsError(status) ? 0 : outLen);
        return status;
    }

    GcmCipher* cipher_ = GetGcmCipher();
    const Bytes key_ = Hex("000102030405060708090a0b0c0d0e0f");
    const Bytes iv_ = Hex("101112131415161718191a1b");
};

TEST_F(GcmCipherTest, MatchesWycheproofVectors) {
    test::JsonPtr root = test::LoadWycheproof("aes_gcm_test.json");
    ASSERT_TRUE(root);
    int valid = 0;
    int invalid = 0;
    std::size_t g = 0;
    const json_t* group = nullptr;
    json_array_foreach(json_object_get(root.get(), "testGroups"), g, group) {
        if (json_integer_value(json_object_get(group, "keySize")) != 128 ||
            json_integer_value(json_object_get(group, "ivSize")) != 96 ||
            json_integer_value(json_object_get(group, "tagSize")) != 128) {
            continue;
        }
        std::size_t t = 0;
        const json_t* vector = nullptr;
        json_array_foreach(json_object_get(group, "tests"), t, vector) {
            const auto id = json_integer_value(json_object_get(vector, "tcId"));
            const Bytes key = HexMember(vector, "key");
            const Bytes iv = HexMember(vector, "iv");
            const Bytes aad = HexMember(vector, "aad");
            const Bytes msg = HexMember(vector, "msg");
            const Bytes blob = MakeBlob(iv, HexMember(vector, "tag"), HexMember(vector, "ct"));
            Bytes plain;
            Bytes sealed;
            if (msg.empty()) {
                // A blob always carries at least one byte of plaintext.
                EXPECT_EQ(Encrypt(msg, key, iv, aad, sealed), status::BufferTooSmall);
                EXPECT_EQ(Decrypt(blob, key, aad, plain), status::BufferTooSmall);
                continue;
            }
            if (test::Text(vector, "result") == "valid") {
                ASSERT_EQ(Encrypt(msg, key, iv, aad, sealed), kSuccess) << "tcId " << id;
                EXPECT_EQ(sealed, blob) << "tcId " << id;
                ASSERT_EQ(Decrypt(blob, key, aad, plain), kSuccess) << "tcId " << id;
                EXPECT_EQ(plain, msg) << "tcId " << id;
                ++valid;
            } else {
                EXPECT_EQ(Decrypt(blob, key, aad, plain), status::InvalidSealedData)
                    << "tcId " << id;
                ++invalid;
            }
        }
    }
    EXPECT_EQ(valid, 39);
    EXPECT_EQ(invalid, 27);
}

TEST_F(GcmCipherTest, AnyChangedByteFailsAuthentication) {
    const Bytes pt = Hex("48656c6c6f");
    const Bytes aad = Hex("a0a1a2a3");
    Bytes blob;
    ASSERT_EQ(Encrypt(pt, key_, iv_, aad, blob), kSuccess);
    ASSERT_EQ(blob.size(), 37u);

    Bytes plain;
    ASSERT_EQ(Decrypt(blob, key_, aad, plain), kSuccess);
    EXPECT_EQ(plain, pt);

    // Every byte of IV, tag and ciphertext; the length field is covered separately.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        if (i >= gcm_blob::kLengthOffset && i < gcm_blob::kCiphertextOffset) {
            continue;
        }
        Bytes tampered = blob;
        tampered[i] ^= 0x01;
        EXPECT_EQ(Decrypt(tampered, key_, aad, plain), status::InvalidSealedData) << "byte " << i;
        EXPECT_TRUE(plain.empty());
        EngineStatus status = kSuccess;
        cipher_->Check(status, tampered.size(), tampered.data(), key_.data(), aad.size(),
                       aad.data());
        EXPECT_EQ(status, status::InvalidSealedData) << "byte " << i;
    }
    for (std::size_t i = 0; i < aad.size(); ++i) {
        Bytes otherAad = aad;
        otherAad[i] ^= 0x80;
        EXPECT_EQ(Decrypt(blob, key_, otherAad, plain), status::InvalidSealedData) << "aad " << i;
    }
    EXPECT_EQ(Decrypt(blob, key_, {}, plain), status::InvalidSealedData) << "aad dropped";

    EngineStatus status = status::GeneralFailure;
    cipher_->Check(status, blob.size(), blob.data(), key_.data(), aad.size(), aad.data());
    EXPECT_EQ(status, kSuccess);
}

TEST_F(GcmCipherTest, LengthFieldIsCheckedAgainstTheBlob) {
    const Bytes pt(10, 0x5a);
    Bytes blob;
    ASSERT_EQ(Encrypt(pt, key_, iv_, {}, blob), kSuccess);

    for (std::uint32_t claimed : {11u, 0x7fffffffu, 0xffffffffu}) {
        Bytes tampered = blob;
        std::memcpy(tampered.data() + gcm_blob::kLengthOffset, &claimed, 4);
        Bytes out(tampered.size(), 0xee);
        std::uint32_t outLen = 77;
        EngineStatus status = kSuccess;
        cipher_->Decrypt(status, tampered.size(), tampered.data(), key_.data(), 0, kNoAad,
                         out.size(), &outLen, out.data());
        EXPECT_EQ(status, status::BufferTooSmall) << claimed;
        EXPECT_EQ(out, Bytes(tampered.size(), 0xee)) << "nothing decrypted for " << claimed;
    }
    // A shorter claim leaves the tag over a different ciphertext.
    Bytes shorter = blob;
    shorter[gcm_blob::kLengthOffset] = 9;
    Bytes plain;
    EXPECT_EQ(Decrypt(shorter, key_, {}, plain), status::InvalidSealedData);
}

TEST_F(GcmCipherTest, SizeRules) {
    EXPECT_EQ(cipher_->EncryptedSize(0), 0u);
    EXPECT_EQ(cipher_->EncryptedSize(1), 33u);
    EXPECT_EQ(cipher_->EncryptedSize(0x7fffffefu), 0x8000000fu);
    EXPECT_EQ(cipher_->EncryptedSize(0x7ffffff0u), 0u);
    EXPECT_EQ(cipher_->DecryptedSize(40, nullptr), 0u);
    EXPECT_EQ(cipher_->DecryptedSize(40, kNoAad), 40u);

    Bytes blob;
    ASSERT_EQ(Encrypt(Hex("ff"), key_, iv_, {}, blob), kSuccess);
    EXPECT_EQ(blob.size(), 33u);

    std::array<std::uint8_t, 64> out{};
    std::uint32_t outLen = 0;
    EngineStatus status = kSuccess;
    const std::uint8_t pt[2] = {1, 2};
    cipher_->Encrypt(status, 2, pt, key_.data(), iv_.data(), 0, nullptr, 33, &outLen, out.data());
    EXPECT_EQ(status, status::BufferTooSmall) << "capacity one short";

    cipher_->Decrypt(status, 32, blob.data(), key_.data(), 0, kNoAad, out.size(), &outLen,
                     out.data());
    EXPECT_EQ(status, status::BufferTooSmall) << "32-byte blob";
    cipher_->Decrypt(status, blob.size(), blob.data(), key_.data(), 0, kNoAad, blob.size() - 1,
                     &outLen, out.data());
    EXPECT_EQ(status, status::BufferTooSmall) << "capacity below the blob length";
}

TEST_F(GcmCipherTest, NullArguments) {
    std::array<std::uint8_t, 64> out{};
    std::uint32_t outLen = 0;
    const std::uint8_t pt[4] = {1, 2, 3, 4};
    const std::uint8_t* key = key_.data();
    const std::uint8_t* iv = iv_.data();
    EngineStatus status = kSuccess;

    for (int missing = 0; missing < 6; ++missing) {
        status = kSuccess;
        cipher_->Encrypt(status, 4, missing == 0 ? nullptr : pt, missing == 1 ? nullptr : key,
                         missing == 2 ? nullptr : iv, missing == 5 ? 4 : 0, nullptr, out.size(),
                         missing == 3 ? nullptr : &outLen, missing == 4 ? nullptr : out.data());
        EXPECT_EQ(status, status::NullArgument) << "Encrypt, missing argument " << missing;
    }

    Bytes blob;
    ASSERT_EQ(Encrypt(Hex("01020304"), key_, iv_, {}, blob), kSuccess);
    for (int missing = 0; missing < 5; ++missing) {
        status = kSuccess;
        // The AAD pointer is required even when there is no AAD.
        cipher_->Decrypt(status, blob.size(), missing == 0 ? nullptr : blob.data(),
                         missing == 1 ? nullptr : key, 0, missing == 2 ? nullptr : kNoAad,
                         out.size(), missing == 3 ? nullptr : &outLen,
                         missing == 4 ? nullptr : out.data());
        EXPECT_EQ(status, status::NullArgument) << "Decrypt, missing argument " << missing;
    }
    cipher_->Check(status, blob.size(), nullptr, key, 0, kNoAad);
    EXPECT_EQ(status, status::NullArgument);
}

// Stands in for the shared primitives to show that key generation passes their status on.
class FailingRandom final : public CryptoPrimitives {
  public:
    void Release() override {}
    std::uint32_t DigestSize() override { return 32; }
    void Sha256(EngineStatus& status, std::uint32_t, const std::uint8_t*, std::uint32_t,
                std::uint8_t*) override {
        status = status::CryptoFailed;
    }
    void RandomBytes(EngineStatus& status, std::uint32_t len, std::uint8_t*) override {
        requested = len;
        status = status::CryptoFailed;
    }
    void DeriveKeyPbkdf2(EngineStatus& status, std::uint32_t, const std::uint8_t*, std::uint32_t,
                         const std::uint8_t*, std::uint32_t, std::uint32_t,
                         std::uint8_t*) override {
        status = status::CryptoFailed;
    }
    void CmacAes128(EngineStatus& status, std::uint32_t, const std::uint8_t*, std::uint32_t,
                    const std::uint8_t*, std::uint32_t, std::uint32_t*, std::uint8_t*) override {
        status = status::CryptoFailed;
    }

    std::uint32_t requested = 0;
};

TEST_F(GcmCipherTest, GenerateKeyDrawsSixteenBytes) {
    std::array<std::uint8_t, 20> key{};
    EngineStatus status = status::GeneralFailure;
    cipher_->GenerateKey(status, 0, key.data());
    ASSERT_EQ(status, kSuccess);
    EXPECT_NE(std::memcmp(key.data(), std::array<std::uint8_t, 16>{}.data(), 16), 0);
    EXPECT_EQ(std::memcmp(key.data() + 16, std::array<std::uint8_t, 4>{}.data(), 4), 0);

    FailingRandom random;
    OpenSslGcmCipher own(random);
    status = kSuccess;
    own.GenerateKey(status, 32, key.data());
    EXPECT_EQ(status, status::CryptoFailed);
    EXPECT_EQ(random.requested, 16u);
}

}  // namespace
}  // namespace pellan
