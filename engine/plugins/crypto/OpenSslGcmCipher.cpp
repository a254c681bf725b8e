/*
 * Seals and opens GcmBlobs with OpenSSL's AES-128-GCM. Encrypt copies the caller's IV to the blob
 * head, starts a context through StartGcm, streams the plaintext with UpdateInPieces, and adds the
 * tag and the length. Decrypt reads the IV, tag and length back from the blob and feeds them to
 * the same helpers. Check runs Decrypt into scratch memory. A library failure wipes what was
 * written to out.
 */
#include "engine/plugins/crypto/OpenSslGcmCipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engine/frame/LittleEndian.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/crypto/GcmBlob.h"
#include "engine/plugins/crypto/OpenSslHandles.h"

namespace pellan {
namespace {

using namespace gcm_blob;

// Fetched once for the process: an implicit fetch on every call costs more than sealing a short
// value.
const EVP_CIPHER* Aes128Gcm() {
    static EVP_CIPHER* const algorithm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return algorithm;
}

// EVP updates count in int; longer inputs go through in pieces. out null feeds AAD.
bool UpdateInPieces(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* in, std::size_t len,
                    std::uint8_t* out, std::size_t& produced) {
    // 2^30 fits an int, so a 1.5 GiB input goes as one 1 GiB piece and one 0.5 GiB piece.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    produced = 0;
    // Zero length writes nothing and succeeds, which lets empty additional data pass with a null
    // pointer.
    while (len != 0) {
        const std::size_t piece = std::min(len, kPiece);
        int written = 0;
        std::uint8_t* target = out != nullptr ? out + produced : nullptr;
        const int ok = encrypt
                           ? EVP_EncryptUpdate(ctx, target, &written, in, static_cast<int>(piece))
                           : EVP_DecryptUpdate(ctx, target, &written, in, static_cast<int>(piece));
        if (ok != 1 || written < 0) {
            return false;
        }
        produced += static_cast<std::size_t>(written);
        in += piece;
        len -= piece;
    }
    return true;
}

// A context for one blob: cipher, key and IV in place and the additional data fed, so that
// sealing and opening agree on what the tag covers. Null when OpenSSL refuses any step.
EvpCipherCtxPtr StartGcm(bool encrypt, const std::uint8_t* key, const std::uint8_t* iv,
                         const std::uint8_t* aad, std::uint32_t aadLen) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return ctx;
    }
    const int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), Aes128Gcm(), key, iv, nullptr)
                           : EVP_DecryptInit_ex2(ctx.get(), Aes128Gcm(), key, iv, nullptr);
    std::size_t ignored = 0;
    // The tag covers the additional data only if it is fed before any plaintext or ciphertext.
    if (ok != 1 || !UpdateInPieces(ctx.get(), encrypt, aad, aadLen, nullptr, ignored)) {
        ctx.reset();
    }
    return ctx;
}

}  // namespace

void OpenSslGcmCipher::Release() {
    delete this;
}

void OpenSslGcmCipher::GenerateKey(EngineStatus& status, std::uint32_t, std::uint8_t* key) {
    primitives_.RandomBytes(status, kKeySize, key);
}

std::uint32_t OpenSslGcmCipher::EncryptedSize(std::uint32_t ptLen) {
    // kOverhead is 32 (12 IV, 16 tag, 4 length), so 5 plaintext bytes need 37; 0 flags a plaintext
    // that is empty or too long.
    return ptLen == 0 || ptLen >= kPlaintextLimit ? 0 : ptLen + kOverhead;
}

std::uint32_t OpenSslGcmCipher::DecryptedSize(std::uint32_t blobLen, const std::uint8_t* blob) {
    // The blob's length bounds its plaintext, since the ciphertext is never longer than the blob
    // minus its 32 header bytes.
    return blob != nullptr ? blobLen : 0;
}

void OpenSslGcmCipher::Encrypt(EngineStatus& status, std::uint32_t ptLen, const std::uint8_t* pt,
                               const std::uint8_t* key, const std::uint8_t* iv,
                               std::uint32_t aadLen, const std::uint8_t* aad,
                               std::uint32_t outCapacity, std::uint32_t* outLen,
                               std::uint8_t* out) {
    // Additional data that is announced but missing would silently go unauthenticated.
    if (key == nullptr || iv == nullptr || pt == nullptr || out == nullptr || outLen == nullptr ||
        (aad == nullptr && aadLen != 0)) {
        status = status::NullArgument;
        return;
    }
    *outLen = 0;
    // A zero size means the plaintext length itself is out of range; this is also reported as
    // BufferTooSmall.
    const std::uint32_t size = EncryptedSize(ptLen);
    if (size == 0 || outCapacity < size) {
        status = status::BufferTooSmall;
        return;
    }
    // Preset so that every failure below reports CryptoFailed.
    status = status::CryptoFailed;
    std::memcpy(out + kIvOffset, iv, kIvSize);
    const EvpCipherCtxPtr ctx = StartGcm(true, key, iv, aad, aadLen);
    std::size_t produced = 0;
    int finalCount = 0;
    // GCM is a stream mode, so the bytes produced must add up to ptLen exactly; otherwise the
    // whole blob is discarded.
    if (!ctx || !UpdateInPieces(ctx.get(), true, pt, ptLen, out + kCiphertextOffset, produced) ||
        EVP_EncryptFinal_ex(ctx.get(), out + kCiphertextOffset + produced, &finalCount) != 1 ||
        produced + static_cast<std::size_t>(finalCount) != ptLen ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kTagOffset) != 1) {
        Wipe(out, size);
        return;
    }
    // The length is written only on success, little-endian at offset 28.
    le::Store(ptLen, out + kLengthOffset);
    *outLen = size;
    status = kSuccess;
}

void OpenSslGcmCipher::Decrypt(EngineStatus& status, std::uint32_t blobLen,
                               const std::uint8_t* blob, const std::uint8_t* key,
                               std::uint32_t aadLen, const std::uint8_t* aad,
                               std::uint32_t outCapacity, std::uint32_t* outLen,
                               std::uint8_t* out) {
    // Unlike Encrypt, this requires aad to be non-null even when aadLen is 0.
    if (key == nullptr || aad == nullptr || blob == nullptr || outLen == nullptr ||
        out == nullptr) {
        status = status::NullArgument;
        return;
    }
    // kMinimumSize is 33: a blob must carry at least one ciphertext byte after its 32 header
    // bytes.
    if (outCapacity < DecryptedSize(blobLen, blob) || blobLen < kMinimumSize) {
        status = status::BufferTooSmall;
        return;
    }
    // A length field that claims more ciphertext than the blob carries: input too short.
    const std::uint32_t ctLen = le::Load<std::uint32_t>(blob + kLengthOffset);
    // A 37-byte blob fits at most 5 ciphertext bytes, so a length field of 6 is refused; bytes
    // past ctLen are ignored.
    if (ctLen > blobLen - kOverhead) {
        status = status::BufferTooSmall;
        return;
    }
    *outLen = 0;
    status = status::CryptoFailed;
    const EvpCipherCtxPtr ctx = StartGcm(false, key, blob + kIvOffset, aad, aadLen);
    std::size_t produced = 0;
    // The expected tag is set after the ciphertext is fed and before the final step, which is
    // where GCM compares it.
    if (!ctx || !UpdateInPieces(ctx.get(), false, blob + kCiphertextOffset, ctLen, out, produced) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<std::uint8_t*>(blob + kTagOffset)) != 1) {
        Wipe(out, produced);
        return;
    }
    int finalCount = 0;
    // A zero or negative result means the tag did not match the key, IV, additional data and
    // ciphertext.
    if (EVP_DecryptFinal_ex(ctx.get(), out + produced, &finalCount) <= 0) {
        // Plaintext whose tag failed is never handed out.
        Wipe(out, produced);
        status = status::InvalidSealedData;
        return;
    }
    const std::size_t total = produced + static_cast<std::size_t>(finalCount);
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        Wipe(out, total);
        status = status::GeneralFailure;
        return;
    }
    *outLen = static_cast<std::uint32_t>(total);
    status = kSuccess;
}

void OpenSslGcmCipher::Check(EngineStatus& status, std::uint32_t blobLen, const std::uint8_t* blob,
                             const std::uint8_t* key, std::uint32_t aadLen,
                             const std::uint8_t* aad) {
    try {
        // The scratch plaintext is wiped when the buffer goes, whatever the outcome.
        SecureBuffer scratch(DecryptedSize(blobLen, blob));
        std::uint32_t produced = 0;
        // A null or too-short blob is reported by Decrypt itself, because the scratch size is then
        // 0 or too small.
        Decrypt(status, blobLen, blob, key, aadLen, aad, scratch.size(), &produced, scratch.data());
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

}  // namespace pellan
