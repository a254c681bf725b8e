/*
 * Rebuilds the key service's token sealing with OpenSSL, so tests can open tokens it wrote and
 * seal tokens it must refuse. The constructor derives a 16-byte AES key from a seed and a
 * multiplier in the settings store file, together with the binding value. Open and Seal then share
 * that key for AES-128-GCM over a fixed layout. In that layout the version word and the first IV
 * copy are authenticated data, the second IV copy is the nonce, and a 16-byte tag and a length
 * word come before the ciphertext. TokenPlaintext builds the plaintext such a token carries.
 */
#include "tests/engine/plugins/token/TokenCodec.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "platform/SettingsStore.h"

namespace pellan::testing {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Appends the value little-endian, lowest byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Reads a little-endian word. The top byte is widened to uint32 before its 24-bit shift, because
// otherwise it would be shifted as an int, and 0x80 << 24 does not fit in an int.
std::uint32_t GetU32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

TokenCodec::TokenCodec(const std::filesystem::path& registry, const Bytes& binding) {
    SettingsStore store(registry);
    const auto seed = store.ReadNumber("SOFTWARE\\Quolm\\Pellan", "BaseSecretSeed");
    const auto multiplier = store.ReadNumber("SOFTWARE\\Quolm\\Pellan", "BaseSecretMultiplier");
    // Construction fails unless both numbers are present, so a codec only exists with the
    // installation's key material.
    if (!seed || !multiplier) {
        throw std::runtime_error("no installation settings");
    }
    std::uint8_t secret[16];
    std::uint32_t state = *seed;
    for (std::uint8_t& byte : secret) {
        // Each step multiplies the low 16 bits of state by the multiplier and adds the high 16
        // bits as a carry; state's type keeps the result to 32 bits. Each byte takes the low 8
        // bits of the new state, so with seed 1 and multiplier 2 the first bytes are 2, 4, 8.
        state = (state % 65536) * *multiplier + state / 65536;
        byte = static_cast<std::uint8_t>(state);
    }
    key_.resize(16);
    // One PBKDF2-HMAC-SHA256 round, with the 16 generated bytes as password and the binding as
    // salt, gives the key. The same settings with another binding therefore give another key.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret), sizeof secret, binding.data(),
                          static_cast<int>(binding.size()), 1, EVP_sha256(), 16,
                          key_.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
}

std::optional<Bytes> TokenCodec::Open(const Bytes& token) const {
    // version 4 | IV 12 | IV 12 | tag 16 | length 4 | ciphertext
    if (token.size() < 48 || GetU32(token.data()) != 2) {
        return std::nullopt;
    }
    // The length word at offset 44 must match the bytes after the header exactly. A 60-byte token
    // must claim 12; extra or missing bytes refuse it.
    const std::uint32_t length = GetU32(token.data() + 44);
    if (length != token.size() - 48) {
        return std::nullopt;
    }
    // The authenticated data is the first IV copy followed by the version bytes, the same order
    // Seal uses, so a change to either fails the tag.
    Bytes aad(token.begin() + 4, token.begin() + 16);
    aad.insert(aad.end(), token.begin(), token.begin() + 4);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes plain(length);
    int n = 0;
    int final = 0;
    // The nonce is the second IV copy at offset 16, and the tag comes from offset 28. The tag is
    // set before DecryptFinal, which is where a wrong key, a wrong binding or a changed byte shows
    // up as failure.
    if (EVP_DecryptInit_ex2(ctx.get(), EVP_aes_128_gcm(), key_.data(), token.data() + 16,
                            nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, token.data() + 48,
                          static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<std::uint8_t*>(token.data() + 28)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &final) != 1) {
        return std::nullopt;
    }
    return plain;
}

// Writes the header first with a zero-filled tag slot and encrypts straight into the space after
// the length word. The tag goes into offset 28 only after EncryptFinal has run. Any version is
// written, though Open accepts only 2.
Bytes TokenCodec::Seal(const Bytes& plaintext, std::uint32_t version) const {
    Bytes token;
    PutU32(token, version);
    std::uint8_t iv[12];
    // A failing random source throws rather than sealing under an unset IV.
    if (RAND_bytes(iv, sizeof iv) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    token.insert(token.end(), iv, iv + 12);
    // The same IV fills both copies, so the authenticated data and the nonce that Open reads
    // agree.
    token.insert(token.end(), iv, iv + 12);
    const std::size_t tagAt = token.size();
    token.resize(token.size() + 16);
    PutU32(token, static_cast<std::uint32_t>(plaintext.size()));
    const std::size_t cipherAt = token.size();
    token.resize(token.size() + plaintext.size());
    Bytes aad(iv, iv + 12);
    PutU32(aad, version);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int n = 0;
    int final = 0;
    if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_128_gcm(), key_.data(), iv, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), token.data() + cipherAt, &n, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), token.data() + cipherAt + n, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, token.data() + tagAt) != 1) {
        throw std::runtime_error("AES-GCM failed");
    }
    return token;
}

// Lays out len1 and len2 as little-endian words, then the text bytes without a terminator, then
// the binding, so the text starts at offset 8.
Bytes TokenPlaintext(std::uint32_t len1, std::uint32_t len2, const std::string& pems,
                     const Bytes& binding) {
    Bytes plain;
    PutU32(plain, len1);
    PutU32(plain, len2);
    plain.insert(plain.end(), pems.begin(), pems.end());
    plain.insert(plain.end(), binding.begin(), binding.end());
    return plain;
}

}  // namespace pellan::testing
