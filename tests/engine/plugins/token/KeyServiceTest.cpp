#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "engine/plugins/token/DeviceIdentity.h"
#include "engine/plugins/token/KeyService.h"
#include "tests/engine/plugins/token/TokenCodec.h"
#include "tests/support/EngineTestEnvironment.h"

namespace pellan {
namespace {

using testing::Bytes;

class KeyServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(env_.Start(), kSuccess);
        const auto token = env_.identity().TokenBytes();
        const auto binding = env_.identity().BindingValue();
        token_.assign(token.begin(), token.end());
        binding_.assign(binding.begin(), binding.end());
        ASSERT_EQ(binding_.size(), 32u);
    }

    KeyService& keys() { return env_.keyService(); }

    EngineStatus Check(const Bytes& token) {
        EngineStatus status = kSuccess;
        keys().CheckToken(status, token.size(), token.data(), binding_.size(), binding_.data());
        return status;
    }

    EngineStatus Wrap(const Bytes& token, std::array<std::uint8_t, 256>& out) {
        const std::array<std::uint8_t, 16> key{};
        std::uint32_t outLen = 0;
        EngineStatus status = kSuccess;
        keys().WrapKey(status, key.size(), key.data(), token.size(), token.data(), binding_.size(),
                       binding_.data(), out.size(), &outLen, out.data());
        return status;
    }

    EngineStatus Sign(const Bytes& data, std::array<std::uint8_t, 256>& sig) {
        EngineStatus status = kSuccess;
        keys().Sign(status, data.size(), data.data(), token_.size(), token_.data(), binding_.size(),
                    binding_.data(), sig.size(), sig.data());
        return status;
    }

    EngineStatus Verify(const Bytes& data, const std::array<std::uint8_t, 256>& sig) {
        EngineStatus status = kSuccess;
        keys().Verify(status, data.size(), data.data(), token_.size(), token_.data(),
                      binding_.size(), binding_.data(), sig.size(), sig.data());
        return status;
    }

    testing::EngineTestEnvironment env_;
    Bytes token_;
    Bytes binding_;
};

TEST_F(KeyServiceTest, TokenHasTheFileLayoutAndCarriesTwoKeysAndItsBinding) {
    const testing::TokenCodec codec(env_.registryFile(), binding_);
    const auto plain = codec.Open(token_);
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ(token_.size(), plain->size() + 48);
    ASSERT_LT(token_.size(), 5000u);
    const std::uint32_t len1 = (*plain)[0] | (*plain)[1] << 8 | (*plain)[2] << 16;
    const std::uint32_t len2 = (*plain)[4] | (*plain)[5] << 8 | (*plain)[6] << 16;
    ASSERT_EQ(plain->size(), len1 + len2 + 40);
    const std::string text(plain->begin() + 8, plain->end() - 32);
    const std::string header = "-----BEGIN PRIVATE KEY-----";
    EXPECT_EQ(text.compare(0, header.size(), header), 0);
    EXPECT_EQ(text.compare(len1, header.size(), header), 0);
    EXPECT_NE(text.substr(0, len1), text.substr(len1));
    EXPECT_EQ(Bytes(plain->end() - 32, plain->end()), binding_);
}

TEST_F(KeyServiceTest, UnwrapGivesBackTheWrappedKey) {
    std::array<std::uint8_t, 16> key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    std::array<std::uint8_t, 256> wrapped{};
    std::uint32_t wrappedLen = 0;
    EngineStatus status = kSuccess;
    keys().WrapKey(status, key.size(), key.data(), token_.size(), token_.data(), binding_.size(),
                   binding_.data(), wrapped.size(), &wrappedLen, wrapped.data());
    ASSERT_EQ(status, kSuccess);
    ASSERT_EQ(wrappedLen, 256u);

    std::array<std::uint8_t, 16> unwrapped{};
    std::uint32_t unwrappedLen = 0;
    keys().UnwrapKey(status, wrapped.size(), wrapped.data(), token_.size(), token_.data(),
                     binding_.size(), binding_.data(), unwrapped.size(), &unwrappedLen,
                     unwrapped.data());
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(unwrappedLen, 16u);
    EXPECT_EQ(unwrapped, key);
}

TEST_F(KeyServiceTest, SignaturesOfTheSameDataDifferAndBothVerify) {
    const Bytes data = {'s', 'e', 'a', 'l', 'e', 'd'};
    std::array<std::uint8_t, 256> first{};
    std::array<std::uint8_t, 256> second{};
    ASSERT_EQ(Sign(data, first), kSuccess);
    ASSERT_EQ(Sign(data, second), kSuccess);
    EXPECT_NE(first, second);
    EXPECT_EQ(Verify(data, first), kSuccess);
    EXPECT_EQ(Verify(data, second), kSuccess);

    Bytes otherData = data;
    otherData[0] ^= 1;
    EXPECT_EQ(Verify(otherData, first), status::InvalidSealedData);
    first[100] ^= 1;
    EXPECT_EQ(Verify(data, first), status::InvalidSealedData);
}

TEST_F(KeyServiceTest, ArgumentRules) {
    const std::array<std::uint8_t, 16> key{};
    const std::array<std::uint8_t, 15> shortKey{};
    std::array<std::uint8_t, 512> out{};
    std::uint32_t outLen = 0;
    const std::uint8_t* token = token_.data();
    const std::uint32_t tokenLen = token_.size();
    const std::uint8_t* binding = binding_.data();
    KeyService& k = keys();
    struct Case {
        const char* what;
        std::function<void(EngineStatus&)> call;
        EngineStatus expected;
    };
    const Case cases[] = {
        {"wrap a 15-byte key",
         [&](EngineStatus& s) {
             k.WrapKey(s, shortKey.size(), shortKey.data(), tokenLen, token, 32, binding, 256,
                       &outLen, out.data());
         },
         status::GeneralFailure},
        {"wrap into 255 bytes",
         [&](EngineStatus& s) {
             k.WrapKey(s, 16, key.data(), tokenLen, token, 32, binding, 255, &outLen, out.data());
         },
         status::GeneralFailure},
        {"wrap without a key",
         [&](EngineStatus& s) {
             k.WrapKey(s, 16, nullptr, tokenLen, token, 32, binding, 256, &outLen, out.data());
         },
         status::NullArgument},
        {"wrap with a 31-byte binding",
         [&](EngineStatus& s) {
             k.WrapKey(s, 16, key.data(), tokenLen, token, 31, binding, 256, &outLen, out.data());
         },
         status::GeneralFailure},
        {"wrap with a 15-byte token",
         [&](EngineStatus& s) {
             k.WrapKey(s, 16, key.data(), 15, token, 32, binding, 256, &outLen, out.data());
         },
         status::GeneralFailure},
        {"unwrap 255 bytes",
         [&](EngineStatus& s) {
             k.UnwrapKey(s, 255, out.data(), tokenLen, token, 32, binding, 16, &outLen, out.data());
         },
         status::GeneralFailure},
        {"unwrap 0 bytes",
         [&](EngineStatus& s) {
             k.UnwrapKey(s, 0, out.data(), tokenLen, token, 32, binding, 16, &outLen, out.data());
         },
         status::NullArgument},
        {"unwrap into 17 bytes",
         [&](EngineStatus& s) {
             k.UnwrapKey(s, 256, out.data(), tokenLen, token, 32, binding, 17, &outLen, out.data());
         },
         status::GeneralFailure},
        {"sign into 512 bytes",
         [&](EngineStatus& s) {
             k.Sign(s, 16, key.data(), tokenLen, token, 32, binding, 512, out.data());
         },
         status::GeneralFailure},
        {"sign without a binding",
         [&](EngineStatus& s) {
             k.Sign(s, 16, key.data(), tokenLen, token, 32, nullptr, 256, out.data());
         },
         status::NullArgument},
        {"verify 255 bytes",
         [&](EngineStatus& s) {
             k.Verify(s, 16, key.data(), tokenLen, token, 32, binding, 255, out.data());
         },
         status::GeneralFailure},
        {"check an empty token", [&](EngineStatus& s) { k.CheckToken(s, 0, token, 32, binding); },
         status::GeneralFailure},
        {"check a 3-byte token", [&](EngineStatus& s) { k.CheckToken(s, 3, token, 32, binding); },
         status::GeneralFailure},
        {"check without a token",
         [&](EngineStatus& s) { k.CheckToken(s, tokenLen, nullptr, 32, binding); },
         status::NullArgument},
        {"create without a binding",
         [&](EngineStatus& s) {
             SecureBuffer made;
             std::uint32_t madeLen = 0;
             k.CreateToken(s, &madeLen, &made, 32, nullptr);
         },
         status::NullArgument},
        {"create for a 33-byte binding",
         [&](EngineStatus& s) {
             SecureBuffer made;
             std::uint32_t madeLen = 0;
             k.CreateToken(s, &madeLen, &made, 33, out.data());
         },
         status::GeneralFailure},
    };
    for (const Case& c : cases) {
        EngineStatus status = kSuccess;
        c.call(status);
        EXPECT_EQ(status, c.expected) << c.what;
    }
}

TEST_F(KeyServiceTest, AServiceThatIsNotInitialisedRefusesEverything) {
    KeyService fresh;
    EngineStatus status = kSuccess;
    fresh.CheckToken(status, token_.size(), token_.data(), binding_.size(), binding_.data());
    EXPECT_EQ(status, status::GeneralFailure);
    SecureBuffer made;
    std::uint32_t madeLen = 0;
    fresh.CreateToken(status, &madeLen, &made, binding_.size(), binding_.data());
    EXPECT_EQ(status, status::GeneralFailure);
}

TEST_F(KeyServiceTest, TokensThatDoNotOpen) {
    const testing::TokenCodec codec(env_.registryFile(), binding_);
    const Bytes plain = *codec.Open(token_);
    const std::uint32_t len1 = plain[0] | plain[1] << 8 | plain[2] << 16;
    const std::uint32_t len2 = plain[4] | plain[5] << 8 | plain[6] << 16;
    const std::string pems(plain.begin() + 8, plain.end() - 32);

    Bytes tamperedBlob = token_;
    tamperedBlob[token_.size() / 2] ^= 0x01;
    Bytes tamperedIv = token_;
    tamperedIv[4] ^= 0x01;
    Bytes truncated(token_.begin(), token_.end() - 1);
    Bytes version1 = token_;
    version1[0] = 1;
    Bytes otherBinding = binding_;
    otherBinding[0] ^= 0x01;
    struct Case {
        const char* what;
        Bytes token;
        EngineStatus check;
        EngineStatus use;
    };
    const Case cases[] = {
        {"a flipped ciphertext byte", tamperedBlob, status::InvalidTokenData,
         status::InvalidTokenData},
        {"a flipped IV byte", tamperedIv, status::InvalidTokenData, status::InvalidTokenData},
        {"a byte short", truncated, status::InvalidTokenData, status::InvalidTokenData},
        {"version 1", version1, status::TokenKindMismatch, status::TokenKindMismatch},
        {"sealed as version 1", codec.Seal(plain, 1), status::TokenKindMismatch,
         status::TokenKindMismatch},
        {"made for another binding value",
         testing::TokenCodec(env_.registryFile(), otherBinding).Seal(plain),
         status::InvalidTokenData, status::InvalidTokenData},
        // Authentic tokens whose inner lengths disagree: the authentication passes, the use
        // does not.
        {"lengths one short of the plaintext",
         codec.Seal(testing::TokenPlaintext(len1, len2 - 1, pems, binding_)), kSuccess,
         status::InvalidTokenData},
        {"no wrap key", codec.Seal(testing::TokenPlaintext(0, len1 + len2, pems, binding_)),
         kSuccess, status::GeneralFailure},
        {"lengths that overflow",
         codec.Seal(testing::TokenPlaintext(len1, 0xFFFFFFF0u, pems, binding_)), kSuccess,
         status::GeneralFailure},
        {"an 8-byte plaintext", codec.Seal(Bytes(8, 0)), kSuccess, status::InvalidTokenData},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.token), c.check) << c.what;
        std::array<std::uint8_t, 256> out{};
        EXPECT_EQ(Wrap(c.token, out), c.use) << c.what;
    }
    // The token as made still works.
    std::array<std::uint8_t, 256> out{};
    EXPECT_EQ(Check(token_), kSuccess);
    EXPECT_EQ(Wrap(token_, out), kSuccess);
}

TEST_F(KeyServiceTest, AnotherServiceOfTheSameInstallationOpensTheToken) {
    KeyService restarted;
    EngineStatus status = kSuccess;
    restarted.Initialise(status);
    ASSERT_EQ(status, kSuccess);
    restarted.CheckToken(status, token_.size(), token_.data(), binding_.size(), binding_.data());
    EXPECT_EQ(status, kSuccess);
}

}  // namespace
}  // namespace pellan
