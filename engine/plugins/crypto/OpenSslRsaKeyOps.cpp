/*
 * Carries out RSA key operations on PEM private keys passed in with each call. Every operation
 * loads the key afresh through LoadKey and hands it to the OAEP or PSS helpers. It then checks the
 * produced length against the fixed wrapped-key or signature size. No key is kept between calls.
 * Key pairs come out as unencrypted PKCS#8 PEM, written through a secure-heap memory BIO.
 */
#include "engine/plugins/crypto/OpenSslRsaKeyOps.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstring>
#include <new>

#include "engine/plugins/crypto/OpenSslHandles.h"
#include "engine/plugins/crypto/RsaOperations.h"

namespace pellan {
namespace {

// A memory BIO for private key text: its bytes are cleansed before the BIO frees them.
struct CleansingBioDeleter {
    // The BIO's memory is overwritten in place before BIO_free releases it, so the private key
    // text does not remain in freed memory.
    void operator()(BIO* bio) const noexcept {
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(bio, &bytes);
        if (bytes != nullptr && length > 0) {
            Wipe(bytes, static_cast<std::size_t>(length));
        }
        BIO_free(bio);
    }
};
using CleansingBioPtr = std::unique_ptr<BIO, CleansingBioDeleter>;

// The private key PEM (unencrypted PKCS#8) of a freshly generated key pair.
EngineStatus GeneratePem(SecureBuffer& pem) {
    EvpPkeyPtr key = GenerateRsa2048Key();
    if (!key) {
        return status::CryptoFailed;
    }
    // BIO_s_secmem keeps the text in OpenSSL's secure heap while it is written.
    CleansingBioPtr bio(BIO_new(BIO_s_secmem()));
    // The null password and cipher write the key unencrypted.
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        BIO_flush(bio.get()) != 1) {
        return status::CryptoFailed;
    }
    char* text = nullptr;
    // The pointer refers into the BIO's own memory, so the text is copied into pem before the
    // deleter wipes and frees it.
    const long length = BIO_get_mem_data(bio.get(), &text);
    if (text == nullptr || length <= 0) {
        return status::CryptoFailed;
    }
    try {
        pem.Assign(text, static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

// The private key of a PEM text; null with status set to CryptoFailed when it does not load.
EvpPkeyPtr LoadKey(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem) {
    EvpPkeyPtr key = LoadRsa2048PrivateKey({pem, pemLen});
    if (!key) {
        status = status::CryptoFailed;
    }
    return key;
}

// Callers take wrapped keys and signatures to be exactly their fixed length, so a successful
// operation that produced another length counts as failed.
void RequireLength(EngineStatus& status, std::size_t produced, std::size_t expected) {
    // An error already set is kept; only a success with the wrong length becomes CryptoFailed.
    if (!IsError(status) && produced != expected) {
        status = status::CryptoFailed;
    }
}

}  // namespace

void OpenSslRsaKeyOps::Release() {
    delete this;
}

std::uint32_t OpenSslRsaKeyOps::WrappedKeySize() {
    return kWrappedKeySize;
}

std::uint32_t OpenSslRsaKeyOps::SignatureSize() {
    return kSignatureSize;
}

void OpenSslRsaKeyOps::GenerateKeyPair(EngineStatus& status, SecureBuffer* pem) {
    if (pem == nullptr) {
        status = status::NullArgument;
        return;
    }
    // Cleared first, so a failed generation leaves no earlier key in the buffer.
    pem->Clear();
    status = GeneratePem(*pem);
}

void OpenSslRsaKeyOps::KeyPairPemSize(EngineStatus& status, std::uint32_t* size) {
    if (size == nullptr) {
        status = status::NullArgument;
        return;
    }
    // Measures a freshly generated key pair, which is discarded with the buffer; on error, size is
    // 0.
    SecureBuffer pem;
    status = GeneratePem(pem);
    *size = IsError(status) ? 0 : pem.size();
}

void OpenSslRsaKeyOps::UnwrapKey(EngineStatus& status, std::uint32_t pemLen,
                                 const std::uint8_t* pem, std::uint32_t inLen,
                                 const std::uint8_t* in, std::uint32_t outCapacity,
                                 std::uint32_t* outLen, std::uint8_t* out) {
    // inLen must be exactly the wrapped key size, and out must hold the unwrapped input size.
    if (pemLen == 0 || pem == nullptr || in == nullptr || outLen == nullptr || out == nullptr ||
        outCapacity < kWrappedInputSize || inLen != kWrappedKeySize) {
        status = status::NullArgument;
        return;
    }
    EvpPkeyPtr key = LoadKey(status, pemLen, pem);
    if (!key) {
        return;
    }
    // SecureBuffer wipes the whole scratch block when it goes.
    SecureBuffer scratch;
    try {
        // Assigned inside try, so an allocation failure becomes OutOfMemory instead of an
        // exception.
        scratch = SecureBuffer(kWrappedKeySize);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    std::size_t produced = 0;
    // The decryption writes into scratch, not out, so out is touched only once the length is
    // confirmed.
    status = OaepDecrypt(key.get(), {in, inLen}, scratch.span(), produced);
    RequireLength(status, produced, kWrappedInputSize);
    if (IsError(status)) {
        return;
    }
    std::memcpy(out, scratch.data(), kWrappedInputSize);
    *outLen = kWrappedInputSize;
}

void OpenSslRsaKeyOps::WrapKey(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                               std::uint32_t inLen, const std::uint8_t* in,
                               std::uint32_t outCapacity, std::uint32_t* outLen,
                               std::uint8_t* out) {
    // inLen must be exactly kWrappedInputSize, and out needs room for a whole wrapped key.
    if (pemLen == 0 || pem == nullptr || in == nullptr || outLen == nullptr || out == nullptr ||
        inLen != kWrappedInputSize || outCapacity < kWrappedKeySize) {
        status = status::GeneralFailure;
        return;
    }
    EvpPkeyPtr key = LoadKey(status, pemLen, pem);
    if (!key) {
        return;
    }
    std::size_t produced = 0;
    // The output span is cut to kWrappedKeySize even when out is larger.
    status = OaepEncrypt(key.get(), {in, inLen}, {out, kWrappedKeySize}, produced);
    RequireLength(status, produced, kWrappedKeySize);
    // outLen changes only on success.
    if (!IsError(status)) {
        *outLen = kWrappedKeySize;
    }
}

void OpenSslRsaKeyOps::Sign(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                            std::uint32_t dataLen, const std::uint8_t* data,
                            std::uint32_t sigCapacity, std::uint8_t* sig) {
    if (pemLen == 0 || pem == nullptr || dataLen == 0 || data == nullptr || sigCapacity == 0 ||
        sig == nullptr) {
        status = status::GeneralFailure;
        return;
    }
    EvpPkeyPtr key = LoadKey(status, pemLen, pem);
    if (!key) {
        return;
    }
    std::size_t produced = 0;
    // The helper may use all of sigCapacity, but only a signature of exactly kSignatureSize counts
    // as success; there is no length output.
    status = PssSign(key.get(), {data, dataLen}, {sig, sigCapacity}, produced);
    RequireLength(status, produced, kSignatureSize);
}

void OpenSslRsaKeyOps::Verify(EngineStatus& status, std::uint32_t pemLen, const std::uint8_t* pem,
                              std::uint32_t dataLen, const std::uint8_t* data, std::uint32_t sigLen,
                              const std::uint8_t* sig) {
    // The signature must be exactly kSignatureSize bytes before any key is loaded.
    if (pemLen == 0 || pem == nullptr || dataLen == 0 || data == nullptr || sig == nullptr ||
        sigLen != kSignatureSize) {
        status = status::GeneralFailure;
        return;
    }
    EvpPkeyPtr key = LoadKey(status, pemLen, pem);
    if (!key) {
        return;
    }
    // The result is whatever status PssVerify returns.
    status = PssVerify(key.get(), {data, dataLen}, {sig, sigLen});
}

}  // namespace pellan
