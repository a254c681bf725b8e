/*
 * Wraps OpenSSL's EVP interface for RSA-2048 work: loading a private key from PEM bytes,
 * generating a key, OAEP encryption and decryption, and PSS signing and verification. Each OpenSSL
 * object is held in an owning handle, so every early return frees it. Encrypting, decrypting and
 * signing share a two-pass pattern: a first call with a null output asks OpenSSL for the size
 * needed, which is checked against the caller's span before the real call. Each of the three
 * zeroes its output length on entry, so a failure leaves it at zero.
 */
#include "engine/plugins/crypto/RsaOperations.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <limits>

namespace pellan {
namespace {

// Keys are never stored encrypted; refusing a pass phrase keeps OpenSSL from prompting on a
// terminal for one.
int NoPassPhrase(char*, int, int, void*) {
    // With -1 an encrypted PEM makes PEM_read_bio_PrivateKey return null, so LoadRsa2048PrivateKey
    // yields null for it.
    return -1;
}

bool SetOaepParameters(EVP_PKEY_CTX* ctx) {
    // The && chain stops at the first setter that fails, and padding is set ahead of the OAEP and
    // MGF1 digests that apply to it; no label is set, which leaves the label empty.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0;
}

bool SetPssParameters(EVP_PKEY_CTX* ctx, int saltLength) {
    // MGF1 is not set here, so OpenSSL uses the message digest, SHA-256, for it; saltLength is one
    // of OpenSSL's special values (MAX_SIGN when signing, AUTO when verifying).
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLength) > 0;
}

}  // namespace

// Empty input and input longer than INT_MAX are refused before the int cast; after that, only an
// RSA key of exactly 2048 bits is accepted, so an EC key or a 4096-bit RSA key also yields null.
EvpPkeyPtr LoadRsa2048PrivateKey(std::span<const std::uint8_t> pem) {
    // A length of -1 would make the BIO measure the text with strlen.
    if (pem.empty() || pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return nullptr;
    }
    // Read-only memory BIO: it points at the caller's bytes and copies nothing.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return nullptr;
    }
    // The null second argument makes OpenSSL allocate a fresh key, which the handle then owns.
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassPhrase, nullptr));
    // Returning null here frees the rejected key through its handle.
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1 || EVP_PKEY_get_bits(key.get()) != 2048) {
        return nullptr;
    }
    return key;
}

EvpPkeyPtr GenerateRsa2048Key() {
    // A null library context and property query leave algorithm selection to OpenSSL's defaults.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0) {
        return nullptr;
    }
    EVP_PKEY* raw = nullptr;
    // raw is filled only on success, and it is wrapped at once so that the caller owns the key.
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0) {
        return nullptr;
    }
    return EvpPkeyPtr(raw);
}

EngineStatus OaepEncrypt(EVP_PKEY* key, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::size_t& outLen) {
    outLen = 0;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t needed = 0;
    // The sizing call reports the modulus size, 256 bytes for these keys, so a shorter out fails
    // before anything is written; OAEP with SHA-1 admits at most 256 − 2·20 − 2 = 214 input bytes,
    // and longer input ends in CryptoFailed.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !SetOaepParameters(ctx.get()) ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &needed, in.data(), in.size()) <= 0 ||
        needed > out.size()) {
        return status::CryptoFailed;
    }
    // OpenSSL reads produced as the room available and overwrites it with the number of bytes
    // written.
    std::size_t produced = out.size();
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &produced, in.data(), in.size()) <= 0) {
        return status::CryptoFailed;
    }
    outLen = produced;
    return kSuccess;
}

EngineStatus OaepDecrypt(EVP_PKEY* key, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::size_t& outLen) {
    outLen = 0;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t needed = 0;
    // For decryption the size reported is an upper bound, the modulus size, not the length of the
    // recovered data, so out must hold 256 bytes even when only 16 come back.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !SetOaepParameters(ctx.get()) ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &needed, in.data(), in.size()) <= 0 ||
        needed > out.size()) {
        return status::CryptoFailed;
    }
    std::size_t produced = out.size();
    // A wrong key or altered ciphertext fails here, and outLen stays 0.
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &produced, in.data(), in.size()) <= 0) {
        return status::CryptoFailed;
    }
    outLen = produced;
    return kSuccess;
}

EngineStatus PssSign(EVP_PKEY* key, std::span<const std::uint8_t> data, std::span<std::uint8_t> sig,
                     std::size_t& sigLen) {
    sigLen = 0;
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkeyCtx = nullptr;  // owned by md
    // DigestSignInit points pkeyCtx at the context inside md, so the PSS settings made on it apply
    // to this signature.
    if (!md || EVP_DigestSignInit(md.get(), &pkeyCtx, EVP_sha256(), nullptr, key) <= 0 ||
        !SetPssParameters(pkeyCtx, RSA_PSS_SALTLEN_MAX_SIGN) ||
        EVP_DigestUpdate(md.get(), data.data(), data.size()) <= 0) {
        return status::CryptoFailed;
    }
    std::size_t needed = 0;
    // The first final call with a null buffer only sizes the signature: 256 bytes for a 2048-bit
    // key.
    if (EVP_DigestSignFinal(md.get(), nullptr, &needed) <= 0 || needed > sig.size()) {
        return status::CryptoFailed;
    }
    // needed goes in as the room to use, which was checked to fit sig, and comes back as the bytes
    // written.
    if (EVP_DigestSignFinal(md.get(), sig.data(), &needed) <= 0) {
        return status::CryptoFailed;
    }
    sigLen = needed;
    return kSuccess;
}

EngineStatus PssVerify(EVP_PKEY* key, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> sig) {
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pkeyCtx = nullptr;  // owned by md
    if (!md || EVP_DigestVerifyInit(md.get(), &pkeyCtx, EVP_sha256(), nullptr, key) <= 0 ||
        !SetPssParameters(pkeyCtx, RSA_PSS_SALTLEN_AUTO) ||
        EVP_DigestUpdate(md.get(), data.data(), data.size()) <= 0) {
        return status::CryptoFailed;
    }
    // Only a result of exactly 1 means the signature holds; both 0 and a negative result from this
    // final step become InvalidSealedData.
    return EVP_DigestVerifyFinal(md.get(), sig.data(), sig.size()) == 1 ? kSuccess
                                                                        : status::InvalidSealedData;
}

}  // namespace pellan
