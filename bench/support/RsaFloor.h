#pragma once

// What the benchmarks share: a temporary folder, and the bare OpenSSL RSA work that the engine's
// figures are held against, so that every floor pays exactly the same PEM load and padding set-up.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellan::bench {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Wrapped keys and signatures of a 2048-bit key.
using RsaBlock = std::array<std::uint8_t, 256>;

inline void Check(benchmark::State& state, bool ok) {
    if (!ok) {
        state.SkipWithError("operation failed");
    }
}

// A new, empty folder under the system's temporary folder; the caller removes it.
inline std::filesystem::path MakeBenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// The private key PEM of a fresh key pair of the size the engine's device keys have.
inline std::string NewRsaPem() {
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
    return std::string(text, static_cast<std::size_t>(length));
}

// The engine loads the key from its PEM for every operation, so each floor does too.
inline PkeyCtxPtr LoadPemContext(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    return {EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free};
}

inline bool OaepWrap(std::string_view pem, std::span<const std::uint8_t> key, RsaBlock& wrapped) {
    PkeyCtxPtr ctx = LoadPemContext(pem);
    std::size_t length = wrapped.size();
    return ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
           EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, key.data(), key.size()) == 1;
}

inline bool OaepUnwrap(std::string_view pem, const RsaBlock& wrapped) {
    PkeyCtxPtr ctx = LoadPemContext(pem);
    RsaBlock out{};
    std::size_t length = out.size();
    return ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
           EVP_PKEY_decrypt(ctx.get(), out.data(), &length, wrapped.data(), wrapped.size()) == 1;
}

// Signs or verifies the SHA-256 digest of data with PSS, as the engine does.
inline bool Pss(std::string_view pem, bool sign, std::span<const std::uint8_t> data,
                RsaBlock& sig) {
    std::array<std::uint8_t, 32> digest{};
    EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    PkeyCtxPtr ctx = LoadPemContext(pem);
    if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        return false;
    }
    std::size_t length = sig.size();
    return sign ? EVP_PKEY_sign(ctx.get(), sig.data(), &length, digest.data(), digest.size()) == 1
                : EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(),
                                  digest.size()) == 1;
}

}  // namespace pellan::bench
