#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/crypto/OpenSslHandles.h"
#include "engine/plugins/crypto/RsaOperations.h"
#include "tests/engine/plugins/crypto/VectorFiles.h"

namespace pellan {
namespace {

using test::Bytes;
using test::HexMember;

EvpPkeyPtr ReadPublicKey(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return EvpPkeyPtr(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Bytes Span(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class RsaKeyOpsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        RsaKeyOps* ops = GetRsaKeyOps();
        ASSERT_NE(ops, nullptr);
        generatedPem_ = new SecureBuffer;
        EngineStatus status = status::GeneralFailure;
        ops->GenerateKeyPair(status, generatedPem_);
        ASSERT_EQ(status, kSuccess);
        oaepVectors_ = test::LoadWycheproof("rsa_oaep_2048_sha1_mgf1sha1_test.json").release();
        pssVectors_ = test::LoadWycheproof("rsa_pss_2048_sha256_mgf1_32_test.json").release();
    }
    static void TearDownTestSuite() {
        delete generatedPem_;
        json_decref(oaepVectors_);
        json_decref(pssVectors_);
    }

    void SetUp() override {
        ASSERT_NE(ops_, nullptr);
        ASSERT_NE(generatedPem_, nullptr);
        ASSERT_NE(oaepVectors_, nullptr);
        ASSERT_NE(pssVectors_, nullptr);
    }

    // The one group of a Wycheproof file.
    static const json_t* OnlyGroup(const json_t* root) {
        const json_t* groups = json_object_get(root, "testGroups");
        EXPECT_EQ(json_array_size(groups), 1u);
        return json_array_get(groups, 0);
    }

    static Bytes OaepPem() { return Span(test::Text(OnlyGroup(oaepVectors_), "privateKeyPem")); }

    RsaKeyOps* ops_ = GetRsaKeyOps();
    static inline SecureBuffer* generatedPem_ = nullptr;
    static inline json_t* oaepVectors_ = nullptr;
    static inline json_t* pssVectors_ = nullptr;
};

TEST_F(RsaKeyOpsTest, GeneratedKeyIsUnencryptedPkcs8Rsa2048) {
    EXPECT_TRUE(generatedPem_->view().starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_TRUE(generatedPem_->view().ends_with("-----END PRIVATE KEY-----\n"));
    EXPECT_TRUE(LoadRsa2048PrivateKey(generatedPem_->span()));

    EngineStatus status = kSuccess;
    ops_->GenerateKeyPair(status, nullptr);
    EXPECT_EQ(status, status::NullArgument);
    std::uint32_t size = 0;
    ops_->KeyPairPemSize(status, &size);
    ASSERT_EQ(status, kSuccess);
    EXPECT_GT(size, 1600u);
    EXPECT_EQ(ops_->WrappedKeySize(), 256u);
    EXPECT_EQ(ops_->SignatureSize(), 256u);
}

// Decryption with the published keys, beneath the 16-byte rule of UnwrapKey.
TEST_F(RsaKeyOpsTest, OaepDecryptionMatchesWycheproofVectors) {
    const json_t* group = OnlyGroup(oaepVectors_);
    EvpPkeyPtr key = LoadRsa2048PrivateKey(OaepPem());
    ASSERT_TRUE(key);
    int accepted = 0;
    int refused = 0;
    std::size_t t = 0;
    const json_t* vector = nullptr;
    json_array_foreach(json_object_get(group, "tests"), t, vector) {
        const auto id = json_integer_value(json_object_get(vector, "tcId"));
        const Bytes ct = HexMember(vector, "ct");
        // Keys are wrapped with an empty label; a labelled ciphertext must not open.
        const bool opens =
            test::Text(vector, "result") == "valid" && test::Text(vector, "label").empty();
        std::array<std::uint8_t, 256> out{};
        std::size_t outLen = 0;
        const EngineStatus status = OaepDecrypt(key.get(), ct, out, outLen);
        if (opens) {
            ASSERT_EQ(status, kSuccess) << "tcId " << id;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), HexMember(vector, "msg"))
                << "tcId " << id;
            ++accepted;
        } else {
            EXPECT_EQ(status, status::CryptoFailed) << "tcId " << id;
            ++refused;
        }
    }
    EXPECT_EQ(accepted, 10);
    EXPECT_EQ(refused, 26);
}

TEST_F(RsaKeyOpsTest, UnwrapKeyRefusesEveryPublishedCiphertext) {
    // None of the published messages is a 16-byte key, so every one fails, whether it opens or
    // not; inputs that are not 256 bytes fail the argument check.
    const Bytes pem = OaepPem();
    std::size_t t = 0;
    const json_t* vector = nullptr;
    json_array_foreach(json_object_get(OnlyGroup(oaepVectors_), "tests"), t, vector) {
        const Bytes ct = HexMember(vector, "ct");
        std::array<std::uint8_t, 16> out{};
        std::uint32_t outLen = 0;
        EngineStatus status = kSuccess;
        ops_->UnwrapKey(status, pem.size(), pem.data(), ct.size(), ct.data(), out.size(), &outLen,
                        out.data());
        EXPECT_EQ(status, ct.size() == 256 ? status::CryptoFailed : status::NullArgument)
            << "tcId " << json_integer_value(json_object_get(vector, "tcId"));
        EXPECT_EQ(outLen, 0u);
    }
}

TEST_F(RsaKeyOpsTest, WrappedKeyUnwrapsWithTheSameKey) {
    const Bytes published = OaepPem();
    const std::array<std::uint8_t, 16> dataKey = {0, 1, 2,  3,  4,  5,  6,  7,
                                                  8, 9, 10, 11, 12, 13, 14, 15};
    for (std::span<const std::uint8_t> pem :
         {std::span<const std::uint8_t>(published), std::as_const(*generatedPem_).span()}) {
        std::array<std::uint8_t, 256> wrapped{};
        std::uint32_t wrappedLen = 0;
        EngineStatus status = status::GeneralFailure;
        ops_->WrapKey(status, pem.size(), pem.data(), 16, dataKey.data(), wrapped.size(),
                      &wrappedLen, wrapped.data());
        ASSERT_EQ(status, kSuccess);
        ASSERT_EQ(wrappedLen, 256u);

        std::array<std::uint8_t, 16> unwrapped{};
        std::uint32_t unwrappedLen = 0;
        ops_->UnwrapKey(status, pem.size(), pem.data(), 256, wrapped.data(), unwrapped.size(),
                        &unwrappedLen, unwrapped.data());
        ASSERT_EQ(status, kSuccess);
        EXPECT_EQ(unwrappedLen, 16u);
        EXPECT_EQ(unwrapped, dataKey);
    }
    // Wrapped under one key, opened with another.
    std::array<std::uint8_t, 256> wrapped{};
    std::uint32_t len = 0;
    EngineStatus status = kSuccess;
    ops_->WrapKey(status, published.size(), published.data(), 16, dataKey.data(), 256, &len,
                  wrapped.data());
    ASSERT_EQ(status, kSuccess);
    std::array<std::uint8_t, 16> out{};
    ops_->UnwrapKey(status, generatedPem_->size(), generatedPem_->data(), 256, wrapped.data(), 16,
                    &len, out.data());
    EXPECT_EQ(status, status::CryptoFailed);
}

TEST_F(RsaKeyOpsTest, WrapAndUnwrapArgumentRules) {
    const SecureBuffer& pem = *generatedPem_;
    std::array<std::uint8_t, 257> in{};
    std::array<std::uint8_t, 256> out{};
    std::uint32_t outLen = 0;
    struct Case {
        const char* name;
        std::uint32_t pemLen;
        const std::uint8_t* pem;
        std::uint32_t inLen;
        const std::uint8_t* in;
        std::uint32_t capacity;
        std::uint32_t* outLen;
        std::uint8_t* out;
    };
    const Case wrapCases[] = {
        {"15-byte key", pem.size(), pem.data(), 15, in.data(), 256, &outLen, out.data()},
        {"17-byte key", pem.size(), pem.data(), 17, in.data(), 256, &outLen, out.data()},
        {"capacity 255", pem.size(), pem.data(), 16, in.data(), 255, &outLen, out.data()},
        {"empty pem", 0, pem.data(), 16, in.data(), 256, &outLen, out.data()},
        {"null pem", pem.size(), nullptr, 16, in.data(), 256, &outLen, out.data()},
        {"null in", pem.size(), pem.data(), 16, nullptr, 256, &outLen, out.data()},
        {"null outLen", pem.size(), pem.data(), 16, in.data(), 256, nullptr, out.data()},
        {"null out", pem.size(), pem.data(), 16, in.data(), 256, &outLen, nullptr},
    };
    for (const Case& c : wrapCases) {
        EngineStatus status = kSuccess;
        ops_->WrapKey(status, c.pemLen, c.pem, c.inLen, c.in, c.capacity, c.outLen, c.out);
        EXPECT_EQ(status, status::GeneralFailure) << "WrapKey, " << c.name;
    }
    const Case unwrapCases[] = {
        {"255-byte input", pem.size(), pem.data(), 255, in.data(), 16, &outLen, out.data()},
        {"257-byte input", pem.size(), pem.data(), 257, in.data(), 16, &outLen, out.data()},
        {"capacity 15", pem.size(), pem.data(), 256, in.data(), 15, &outLen, out.data()},
        {"empty pem", 0, pem.data(), 256, in.data(), 16, &outLen, out.data()},
        {"null pem", pem.size(), nullptr, 256, in.data(), 16, &outLen, out.data()},
        {"null in", pem.size(), pem.data(), 256, nullptr, 16, &outLen, out.data()},
        {"null outLen", pem.size(), pem.data(), 256, in.data(), 16, nullptr, out.data()},
        {"null out", pem.size(), pem.data(), 256, in.data(), 16, &outLen, nullptr},
    };
    for (const Case& c : unwrapCases) {
        EngineStatus status = kSuccess;
        ops_->UnwrapKey(status, c.pemLen, c.pem, c.inLen, c.in, c.capacity, c.outLen, c.out);
        EXPECT_EQ(status, status::NullArgument) << "UnwrapKey, " << c.name;
    }
}

TEST_F(RsaKeyOpsTest, PssVerificationMatchesWycheproofVectors) {
    const json_t* group = OnlyGroup(pssVectors_);
    EvpPkeyPtr key = ReadPublicKey(test::Text(group, "publicKeyPem"));
    ASSERT_TRUE(key);
    int accepted = 0;
    std::size_t t = 0;
    const json_t* vector = nullptr;
    json_array_foreach(json_object_get(group, "tests"), t, vector) {
        const auto id = json_integer_value(json_object_get(vector, "tcId"));
        // The salt length is read from the signature, so sound signatures with another salt
        // length than the file's 32 bytes hold as well.
        const bool holds = test::Text(vector, "result") == "valid" ||
                           test::Text(vector, "comment").starts_with("s_len changed to");
        const EngineStatus status =
            PssVerify(key.get(), HexMember(vector, "msg"), HexMember(vector, "sig"));
        EXPECT_EQ(status, holds ? kSuccess : status::InvalidSealedData) << "tcId " << id;
        accepted += holds ? 1 : 0;
    }
    EXPECT_EQ(accepted, 69);
}

TEST_F(RsaKeyOpsTest, SignatureVerifiesAndChangesFail) {
    const SecureBuffer& pem = *generatedPem_;
    const Bytes data = Span("sealed blob bytes");
    std::array<std::uint8_t, 256> sig{};
    EngineStatus status = status::GeneralFailure;
    ops_->Sign(status, pem.size(), pem.data(), data.size(), data.data(), sig.size(), sig.data());
    ASSERT_EQ(status, kSuccess);

    ops_->Verify(status, pem.size(), pem.data(), data.size(), data.data(), 256, sig.data());
    EXPECT_EQ(status, kSuccess);
    EvpPkeyPtr key = LoadRsa2048PrivateKey(pem.span());
    EXPECT_EQ(PssVerify(key.get(), data, sig), kSuccess);

    std::array<std::uint8_t, 256> flipped = sig;
    flipped[100] ^= 0x04;
    ops_->Verify(status, pem.size(), pem.data(), data.size(), data.data(), 256, flipped.data());
    EXPECT_EQ(status, status::InvalidSealedData) << "changed signature";
    Bytes other = data;
    other.back() ^= 1;
    ops_->Verify(status, pem.size(), pem.data(), other.size(), other.data(), 256, sig.data());
    EXPECT_EQ(status, status::InvalidSealedData) << "changed data";
    const Bytes published = OaepPem();
    ops_->Verify(status, published.size(), published.data(), data.size(), data.data(), 256,
                 sig.data());
    EXPECT_EQ(status, status::InvalidSealedData) << "another key";
}

TEST_F(RsaKeyOpsTest, SignAndVerifyArgumentRules) {
    const SecureBuffer& pem = *generatedPem_;
    const Bytes data = Span("data");
    std::array<std::uint8_t, 256> sig{};
    EngineStatus status = kSuccess;

    ops_->Verify(status, pem.size(), pem.data(), data.size(), data.data(), 255, sig.data());
    EXPECT_EQ(status, status::GeneralFailure) << "255-byte signature";
    ops_->Verify(status, pem.size(), pem.data(), 0, data.data(), 256, sig.data());
    EXPECT_EQ(status, status::GeneralFailure) << "empty data";
    ops_->Verify(status, pem.size(), nullptr, data.size(), data.data(), 256, sig.data());
    EXPECT_EQ(status, status::GeneralFailure) << "null pem";
    ops_->Verify(status, pem.size(), pem.data(), data.size(), data.data(), 256, nullptr);
    EXPECT_EQ(status, status::GeneralFailure) << "null signature";

    ops_->Sign(status, pem.size(), pem.data(), data.size(), data.data(), 0, sig.data());
    EXPECT_EQ(status, status::GeneralFailure) << "no capacity";
    ops_->Sign(status, 0, pem.data(), data.size(), data.data(), 256, sig.data());
    EXPECT_EQ(status, status::GeneralFailure) << "empty pem";
    ops_->Sign(status, pem.size(), pem.data(), data.size(), nullptr, 256, sig.data());
    EXPECT_EQ(status, status::GeneralFailure) << "null data";
    ops_->Sign(status, pem.size(), pem.data(), data.size(), data.data(), 255, sig.data());
    EXPECT_EQ(status, status::CryptoFailed) << "capacity below the signature";
}

TEST_F(RsaKeyOpsTest, KeysThatAreNotRsa2048PemAreRefused) {
    // A 1024-bit key would sign with 128 bytes while callers take 256.
    EvpPkeyPtr small(EVP_RSA_gen(1024));
    ASSERT_TRUE(small);
    BioPtr bio(BIO_new(BIO_s_mem()));
    ASSERT_EQ(
        PEM_write_bio_PrivateKey(bio.get(), small.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    const Bytes smallPem(text, text + length);
    const Bytes truncated(generatedPem_->begin(), generatedPem_->begin() + 300);
    const Bytes garbage = Span("not a key");
    const Bytes data = Span("data");
    std::array<std::uint8_t, 512> out{};
    std::array<std::uint8_t, 16> dataKey{};
    std::uint32_t outLen = 0;
    for (const Bytes* pem : {&smallPem, &truncated, &garbage}) {
        EngineStatus status = kSuccess;
        ops_->Sign(status, pem->size(), pem->data(), data.size(), data.data(), out.size(),
                   out.data());
        EXPECT_EQ(status, status::CryptoFailed);
        ops_->Verify(status, pem->size(), pem->data(), data.size(), data.data(), 256, out.data());
        EXPECT_EQ(status, status::CryptoFailed);
        ops_->WrapKey(status, pem->size(), pem->data(), 16, dataKey.data(), 256, &outLen,
                      out.data());
        EXPECT_EQ(status, status::CryptoFailed);
        ops_->UnwrapKey(status, pem->size(), pem->data(), 256, out.data(), 16, &outLen,
                        dataKey.data());
        EXPECT_EQ(status, status::CryptoFailed);
    }
}

}  // namespace
}  // namespace pellan
