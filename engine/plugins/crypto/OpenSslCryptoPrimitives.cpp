/*
 * Implements the crypto primitives with OpenSSL 3 calls. Each method checks its pointers and sizes
 * first, then sets the status from the library's result. The digest algorithm is fetched once and
 * kept, and the MAC goes through ComputeCmacAes128.
 */
#include "engine/plugins/crypto/OpenSslCryptoPrimitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/crypto/Cmac.h"
#include "engine/plugins/crypto/OpenSslHandles.h"

namespace pellan {
namespace {

// Fetched once for the process: an implicit fetch on every call costs more than the digest of
// a short text.
const EVP_MD* Sha256Algorithm() {
    // Static initialisation runs once even with concurrent callers. If the fetch fails, null is
    // kept and every Sha256 call reports CryptoFailed.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return algorithm;
}

}  // namespace

void OpenSslCryptoPrimitives::Release() {
    delete this;
}

std::uint32_t OpenSslCryptoPrimitives::DigestSize() {
    return kDigestSize;
}

void OpenSslCryptoPrimitives::Sha256(EngineStatus& status, std::uint32_t len,
                                     const std::uint8_t* data, std::uint32_t outCapacity,
                                     std::uint8_t* out) {
    // Empty input is refused, and out must hold the full 32-byte digest.
    if (len == 0 || data == nullptr || out == nullptr || outCapacity < kDigestSize) {
        status = status::GeneralFailure;
        return;
    }
    const EVP_MD* algorithm = Sha256Algorithm();
    // The null size argument tells EVP_Digest not to report the length, which is 32 for this
    // algorithm.
    status = algorithm != nullptr && EVP_Digest(data, len, out, nullptr, algorithm, nullptr) == 1
                 ? kSuccess
                 : status::CryptoFailed;
}

void OpenSslCryptoPrimitives::RandomBytes(EngineStatus& status, std::uint32_t len,
                                          std::uint8_t* out) {
    // A zero-length request may pass a null buffer; strength 0 asks for the generator's default
    // strength.
    if (out == nullptr && len != 0) {
        status = status::NullArgument;
        return;
    }
    status = RAND_bytes_ex(nullptr, out, len, 0) == 1 ? kSuccess : status::CryptoFailed;
}

void OpenSslCryptoPrimitives::DeriveKeyPbkdf2(EngineStatus& status, std::uint32_t passLen,
                                              const std::uint8_t* pass, std::uint32_t saltLen,
                                              const std::uint8_t* salt, std::uint32_t iterations,
                                              std::uint32_t keyLen, std::uint8_t* out) {
    if (pass == nullptr || salt == nullptr || out == nullptr) {
        status = status::NullArgument;
        return;
    }
    // Set before the library steps so that each early return below reports CryptoFailed.
    status = status::CryptoFailed;
    EvpKdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_PBKDF2, nullptr));
    if (!kdf) {
        return;
    }
    EvpKdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) {
        return;
    }
    // PKCS#5 mode: no lower bounds on salt, iterations or output length beyond the standard's.
    int pkcs5Mode = 1;
    // The iteration parameter is built as a 64-bit integer read through this address, so the
    // variable must have that type.
    std::uint64_t iterationCount = iterations;
    // This is a writable array because the UTF-8 parameter takes char*; length 0 has the length
    // taken from the terminator.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<std::uint8_t*>(pass),
                                          passLen),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt),
                                          saltLen),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterationCount),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5Mode),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(ctx.get(), out, keyLen, params) == 1) {
        status = kSuccess;
    }
}

void OpenSslCryptoPrimitives::CmacAes128(EngineStatus& status, std::uint32_t msgLen,
                                         const std::uint8_t* msg, std::uint32_t keyLen,
                                         const std::uint8_t* key, std::uint32_t outCapacity,
                                         std::uint32_t* outLen, std::uint8_t* out) {
    if (msg == nullptr || key == nullptr || outLen == nullptr || out == nullptr) {
        status = status::NullArgument;
        return;
    }
    // Only the fixed 44-byte block with a 16-byte key is accepted; a 43- or 45-byte message fails
    // here.
    if (keyLen != kCmacKeySize || outCapacity < kCmacTagSize || msgLen != kCmacMessageSize) {
        status = status::CryptoFailed;
        return;
    }
    // The fixed-extent span is formed only after outCapacity was checked to be at least 16.
    if (!ComputeCmacAes128({key, keyLen}, {msg, msgLen}, std::span<std::uint8_t, 16>(out, 16))) {
        // Any partial tag is erased, and outLen is left unchanged on failure.
        Wipe(out, kCmacTagSize);
        status = status::CryptoFailed;
        return;
    }
    *outLen = kCmacTagSize;
    status = kSuccess;
}

}  // namespace pellan
