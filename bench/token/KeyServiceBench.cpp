// The key service opens the device token for every call (key derivation, authenticated
// decryption, PEM load) before its one RSA operation. Compare each BM_KeyService* time with the
// BM_Floor* time of the same operation: the floor is what any caller of OpenSSL pays anyway,
// one PEM load plus the RSA operation, and the key service must stay within 1.3 times it.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/token/KeyService.h"

namespace pellan {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A key service with a token of its own, its installation settings in a temporary store.
struct Fixture {
    Fixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pellan-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder = pattern;
        keys = std::make_unique<KeyService>(SettingsStore(folder / "registry.json"));
        EngineStatus status = kSuccess;
        keys->Initialise(status);
        binding.fill(0x5C);
        std::uint32_t tokenLen = 0;
        if (!IsError(status)) {
            keys->CreateToken(status, &tokenLen, &token, binding.size(), binding.data());
        }
        if (IsError(status)) {
            throw std::runtime_error("key service set-up failed");
        }
        // The floor's own key pair, of the same size as the token's.
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* raw = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
            EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
            throw std::runtime_error("key generation failed");
        }
        PkeyPtr key(raw, &EVP_PKEY_free);
        BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* text = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &text);
        pem.Assign(text, static_cast<std::size_t>(length));
    }
    ~Fixture() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::unique_ptr<KeyService> keys;
    std::array<std::uint8_t, 32> binding{};
    SecureBuffer token;
    SecureBuffer pem;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

PkeyPtr LoadPem(const SecureBuffer& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free};
}

void Check(benchmark::State& state, bool ok) {
    if (!ok) {
        state.SkipWithError("operation failed");
    }
}

const std::array<std::uint8_t, 16> kDataKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::array<std::uint8_t, 64> kData = {42};

void BM_KeyServiceWrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> out{};
    std::uint32_t outLen = 0;
    for (auto _ : state) {
        EngineStatus status = kSuccess;
        f.keys->WrapKey(status, kDataKey.size(), kDataKey.data(), f.token.size(), f.token.data(),
                        f.binding.size(), f.binding.data(), out.size(), &outLen, out.data());
        Check(state, status == kSuccess);
    }
}

void BM_FloorWrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> out{};
    for (auto _ : state) {
        PkeyPtr key = LoadPem(f.pem);
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
        std::size_t outLen = out.size();
        Check(state, ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
                         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
                         EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, kDataKey.data(),
                                          kDataKey.size()) == 1);
    }
}

void BM_KeyServiceUnwrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> wrapped{};
    std::uint32_t wrappedLen = 0;
    EngineStatus status = kSuccess;
    f.keys->WrapKey(status, kDataKey.size(), kDataKey.data(), f.token.size(), f.token.data(),
                    f.binding.size(), f.binding.data(), wrapped.size(), &wrappedLen,
                    wrapped.data());
    std::array<std::uint8_t, 16> out{};
    std::uint32_t outLen = 0;
    for (auto _ : state) {
        f.keys->UnwrapKey(status, wrapped.size(), wrapped.data(), f.token.size(), f.token.data(),
                          f.binding.size(), f.binding.data(), out.size(), &outLen, out.data());
        Check(state, status == kSuccess);
    }
}

void BM_FloorUnwrapKey(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> wrapped{};
    {
        PkeyPtr key = LoadPem(f.pem);
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
        std::size_t len = wrapped.size();
        EVP_PKEY_encrypt_init(ctx.get());
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &len, kDataKey.data(), kDataKey.size());
    }
    std::array<std::uint8_t, 256> out{};
    for (auto _ : state) {
        PkeyPtr key = LoadPem(f.pem);
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
        std::size_t outLen = out.size();
        Check(state, ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
                         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
                         EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, wrapped.data(),
                                          wrapped.size()) == 1);
    }
}

void BM_KeyServiceSign(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> sig{};
    for (auto _ : state) {
        EngineStatus status = kSuccess;
        f.keys->Sign(status, kData.size(), kData.data(), f.token.size(), f.token.data(),
                     f.binding.size(), f.binding.data(), sig.size(), sig.data());
        Check(state, status == kSuccess);
    }
}

// Signs or verifies the 32-byte digest with PSS, as the key service does.
bool FloorPss(const SecureBuffer& pem, bool sign, std::array<std::uint8_t, 256>& sig) {
    std::array<std::uint8_t, 32> digest{};
    EVP_Digest(kData.data(), kData.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    PkeyPtr key = LoadPem(pem);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        return false;
    }
    std::size_t sigLen = sig.size();
    return sign ? EVP_PKEY_sign(ctx.get(), sig.data(), &sigLen, digest.data(), digest.size()) == 1
                : EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(),
                                  digest.size()) == 1;
}

void BM_FloorSign(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> sig{};
    for (auto _ : state) {
        Check(state, FloorPss(f.pem, true, sig));
    }
}

void BM_KeyServiceVerify(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> sig{};
    EngineStatus status = kSuccess;
    f.keys->Sign(status, kData.size(), kData.data(), f.token.size(), f.token.data(),
                 f.binding.size(), f.binding.data(), sig.size(), sig.data());
    for (auto _ : state) {
        f.keys->Verify(status, kData.size(), kData.data(), f.token.size(), f.token.data(),
                       f.binding.size(), f.binding.data(), sig.size(), sig.data());
        Check(state, status == kSuccess);
    }
}

void BM_FloorVerify(benchmark::State& state) {
    Fixture& f = Shared();
    std::array<std::uint8_t, 256> sig{};
    FloorPss(f.pem, true, sig);
    for (auto _ : state) {
        Check(state, FloorPss(f.pem, false, sig));
    }
}

BENCHMARK(BM_KeyServiceWrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorWrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyServiceUnwrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorUnwrapKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyServiceSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyServiceVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorVerify)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pellan
