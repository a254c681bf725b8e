/*
 * Implements the device key service. Initialise fetches the RSA, GCM and primitive objects and
 * builds the base secret from the installation settings; every other operation requires ready_. A
 * token holds a version word, an IV and a GCM blob at fixed offsets, and its key is derived with
 * PBKDF2 from the base secret and the binding value. Each RSA operation checks its arguments,
 * opens the token into a local buffer through WithOpenToken and hands the wrap or sign PEM slice
 * to RsaKeyOps, so the plaintext exists only for that call.
 */
#include "engine/plugins/token/KeyService.h"

#include <cstring>
#include <new>
#include <span>

#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/crypto/GcmBlob.h"
#include "engine/plugins/token/BaseSecret.h"
#include "engine/plugins/token/InstallationSettings.h"
#include "engine/plugins/token/TokenFormat.h"

namespace pellan {
namespace {

using namespace token_format;

// The two PEM texts inside an opened token plaintext (whose lengths OpenToken checked).
std::span<const std::uint8_t> WrapPem(const SecureBuffer& plaintext) {
    // Plaintext layout: two 4-byte lengths, the wrap PEM at kFirstPemOffset, the sign PEM, then
    // the binding value; the first length word sizes the wrap PEM.
    return plaintext.span().subspan(kFirstPemOffset, ReadU32(plaintext.data()));
}

std::span<const std::uint8_t> SignPem(const SecureBuffer& plaintext) {
    const std::uint32_t len1 = ReadU32(plaintext.data());
    // The sign PEM starts right after the wrap PEM: lengths 1700 and 1680 put it at
    // kFirstPemOffset + 1700, 1680 bytes long.
    return plaintext.span().subspan(kFirstPemOffset + len1, ReadU32(plaintext.data() + 4));
}

// The associated data of a token: its IV followed by its version bytes.
std::array<std::uint8_t, kAssociatedDataSize> AssociatedData(const std::uint8_t* token) {
    // Authenticating the IV and version with the blob means altering either makes Check or Decrypt
    // fail.
    std::array<std::uint8_t, kAssociatedDataSize> aad{};
    std::memcpy(aad.data(), token + kIvOffset, kIvSize);
    std::memcpy(aad.data() + kIvSize, token + kVersionOffset, 4);
    return aad;
}

}  // namespace

KeyService::KeyService() : KeyService(SettingsStore()) {}

KeyService::KeyService(SettingsStore store) : settings_(std::move(store)) {}

KeyService::~KeyService() = default;

void KeyService::Initialise(EngineStatus& status) {
    // Cleared first so a failed re-initialisation leaves the service refusing every operation.
    ready_ = false;
    // The random source must exist before the crypto objects are fetched; its absence is reported
    // as OutOfMemory.
    if (EnsureRandomSource() == nullptr) {
        status = status::OutOfMemory;
        return;
    }
    rsa_ = GetRsaKeyOps();
    gcm_ = GetGcmCipher();
    primitives_ = GetCryptoPrimitives();
    if (rsa_ == nullptr || gcm_ == nullptr || primitives_ == nullptr) {
        status = status::GeneralFailure;
        return;
    }
    InstallationSettings installation;
    // On first run this may create the seed and multiplier; stored values are reused, so the base
    // secret is the same on every start.
    status = EnsureInstallationSettings(settings_, *primitives_, installation);
    if (IsError(status)) {
        return;
    }
    try {
        baseSecret_ = BuildBaseSecret(installation.seed, installation.multiplier);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
    // The seed and multiplier are wiped whether or not building succeeded; ready_ then follows the
    // final status.
    Wipe(&installation, sizeof installation);
    ready_ = !IsError(status);
}

EngineStatus KeyService::DeriveTokenKey(const std::uint8_t* binding, SecureBuffer& key) {
    try {
        key = SecureBuffer(kTokenKeySize);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    EngineStatus status = kSuccess;
    // The same base secret and binding always give the same key, which is how a token made by
    // CreateToken opens later; callers have already checked that the binding is kBindingSize
    // bytes.
    primitives_->DeriveKeyPbkdf2(status, baseSecret_.size(), baseSecret_.data(), kBindingSize,
                                 binding, kTokenKeyIterations, kTokenKeySize, key.data());
    return status;
}

EngineStatus KeyService::OpenToken(std::uint32_t tokenLen, const std::uint8_t* token,
                                   std::uint32_t bindingLen, const std::uint8_t* binding,
                                   SecureBuffer* plaintext) {
    if (token == nullptr || binding == nullptr) {
        return status::NullArgument;
    }
    // A token shorter than kMinimumSize is refused before any header field is read.
    if (bindingLen != kBindingSize || !ready_ || tokenLen < kMinimumSize) {
        return status::GeneralFailure;
    }
    SecureBuffer key;
    if (const EngineStatus status = DeriveTokenKey(binding, key); IsError(status)) {
        return status;
    }
    if (ReadU32(token + kVersionOffset) != kVersion) {
        return status::TokenKindMismatch;
    }
    const auto aad = AssociatedData(token);
    const std::uint32_t blobLen = tokenLen - kBlobOffset;
    const std::uint8_t* blob = token + kBlobOffset;
    EngineStatus status = kSuccess;
    // With no plaintext wanted only authentication runs, and any failure becomes InvalidTokenData.
    if (plaintext == nullptr) {
        gcm_->Check(status, blobLen, blob, key.data(), aad.size(), aad.data());
        return IsError(status) ? status::InvalidTokenData : kSuccess;
    }
    // Decrypting authenticates as well, so the separate check pass is left out here.
    SecureBuffer opened;
    try {
        // The cipher sizes the buffer from the blob; openedLen below reports how many bytes were
        // actually produced.
        opened = SecureBuffer(gcm_->DecryptedSize(blobLen, blob));
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    std::uint32_t openedLen = 0;
    gcm_->Decrypt(status, blobLen, blob, key.data(), aad.size(), aad.data(), opened.size(),
                  &openedLen, opened.data());
    // The two length words and at least one PEM byte must be present before the lengths are read.
    if (IsError(status) || openedLen < kFirstPemOffset + 1) {
        return status::InvalidTokenData;
    }
    // Widened to 64 bits so len1 + len2 + kPlaintextOverhead cannot overflow when the words are
    // near 2^32.
    const std::uint64_t len1 = ReadU32(opened.data());
    const std::uint64_t len2 = ReadU32(opened.data() + 4);
    // Lengths beyond the limit give GeneralFailure, while a total that disagrees with openedLen
    // gives InvalidTokenData; len1 100 and len2 200 require openedLen = 300 + kPlaintextOverhead.
    if (len1 == 0 || len1 + len2 >= kPemLengthsLimit) {
        return status::GeneralFailure;
    }
    if (openedLen != len1 + len2 + kPlaintextOverhead) {
        return status::InvalidTokenData;
    }
    try {
        // Trims the buffer to the decrypted bytes so its size matches the layout that WrapPem and
        // SignPem rely on.
        opened.Resize(openedLen);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    *plaintext = std::move(opened);
    return kSuccess;
}

void KeyService::CheckToken(EngineStatus& status, std::uint32_t tokenLen, const std::uint8_t* token,
                            std::uint32_t bindingLen, const std::uint8_t* binding) {
    if (token == nullptr || binding == nullptr) {
        status = status::NullArgument;
    } else if (tokenLen == 0 || bindingLen != kBindingSize || !ready_) {
        status = status::GeneralFailure;
    } else if (tokenLen < kMinimumSize) {
        // Too short to carry a version; OpenToken's size rule decides.
        status = OpenToken(tokenLen, token, bindingLen, binding, nullptr);
    } else if (ReadU32(token + kVersionOffset) != kVersion) {
        status = status::TokenKindMismatch;
    } else {
        status = OpenToken(tokenLen, token, bindingLen, binding, nullptr);
    }
}

void KeyService::CreateToken(EngineStatus& status, std::uint32_t* tokenLen, SecureBuffer* token,
                             std::uint32_t bindingLen, const std::uint8_t* binding) {
    if (tokenLen == nullptr || token == nullptr || binding == nullptr) {
        status = status::NullArgument;
        return;
    }
    if (bindingLen != kBindingSize || !ready_) {
        status = status::GeneralFailure;
        return;
    }
    SecureBuffer wrapPem;
    SecureBuffer signPem;
    // Two separate key pairs, the first for wrapping and the second for signing, in the order that
    // WrapPem and SignPem read them back.
    rsa_->GenerateKeyPair(status, &wrapPem);
    if (!IsError(status)) {
        rsa_->GenerateKeyPair(status, &signPem);
    }
    if (IsError(status)) {
        return;
    }
    const std::uint64_t len1 = wrapPem.size();
    const std::uint64_t len2 = signPem.size();
    // The same limits that OpenToken enforces, so a token made here passes that check on opening.
    if (len1 == 0 || len1 + len2 >= kPemLengthsLimit) {
        status = status::GeneralFailure;
        return;
    }
    try {
        SecureBuffer plaintext(len1 + len2 + kPlaintextOverhead);
        WriteU32(wrapPem.size(), plaintext.data());
        WriteU32(signPem.size(), plaintext.data() + 4);
        std::memcpy(plaintext.data() + kFirstPemOffset, wrapPem.data(), len1);
        std::memcpy(plaintext.data() + kFirstPemOffset + len1, signPem.data(), len2);
        // The binding value is sealed inside the plaintext as well as feeding key derivation.
        std::memcpy(plaintext.data() + kFirstPemOffset + len1 + len2, binding, kBindingSize);
        // The PEM copies are cleared as soon as they are in the plaintext.
        wrapPem.Clear();
        signPem.Clear();

        SecureBuffer key;
        status = DeriveTokenKey(binding, key);
        if (IsError(status)) {
            return;
        }
        const std::uint32_t blobSize = gcm_->EncryptedSize(plaintext.size());
        // A zero size from the cipher means the plaintext cannot be encrypted.
        if (blobSize == 0) {
            status = status::GeneralFailure;
            return;
        }
        SecureBuffer made(static_cast<std::size_t>(blobSize) + kBlobOffset);
        // The version and the random IV are written before the associated data is taken from the
        // same buffer, so Encrypt authenticates exactly the bytes OpenToken later reads.
        WriteU32(kVersion, made.data() + kVersionOffset);
        primitives_->RandomBytes(status, kIvSize, made.data() + kIvOffset);
        if (IsError(status)) {
            return;
        }
        const auto aad = AssociatedData(made.data());
        std::uint32_t written = 0;
        gcm_->Encrypt(status, plaintext.size(), plaintext.data(), key.data(),
                      made.data() + kIvOffset, aad.size(), aad.data(), blobSize, &written,
                      made.data() + kBlobOffset);
        if (IsError(status)) {
            return;
        }
        *tokenLen = made.size();
        *token = std::move(made);
    } catch (const std::bad_alloc&) {
        // Any allocation failure inside the block ends as OutOfMemory; token and tokenLen change
        // only when every step succeeded.
        status = status::OutOfMemory;
    }
}

// The token is open only for the length of use; status carries OpenToken's failure, and use
// runs only when it opened.
template <typename Use>
void KeyService::WithOpenToken(EngineStatus& status, std::uint32_t tokenLen,
                               const std::uint8_t* token, std::uint32_t bindingLen,
                               const std::uint8_t* binding, Use&& use) {
    SecureBuffer plaintext;
    // plaintext lives on this frame, so the opened token is released on return whether or not use
    // succeeded.
    status = OpenToken(tokenLen, token, bindingLen, binding, &plaintext);
    if (IsError(status)) {
        return;
    }
    use(plaintext);
}

// Signing and verifying take the same arguments and the same checks: both hash data with
// SHA-256 and hand the digest with the token's sign key PEM to use.
template <typename Use>
void KeyService::WithSignKey(EngineStatus& status, std::uint32_t dataLen, const std::uint8_t* data,
                             std::uint32_t tokenLen, const std::uint8_t* token,
                             std::uint32_t bindingLen, const std::uint8_t* binding,
                             std::uint32_t sigLen, const std::uint8_t* sig, Use&& use) {
    if (token == nullptr || data == nullptr || sig == nullptr || binding == nullptr) {
        status = status::NullArgument;
        return;
    }
    // sigLen means the capacity when signing and the signature length when verifying; both must
    // equal kSignatureSize.
    if (bindingLen != kBindingSize || !ready_ || tokenLen < kMinimumSize ||
        sigLen != kSignatureSize) {
        status = status::GeneralFailure;
        return;
    }
    WithOpenToken(status, tokenLen, token, bindingLen, binding, [&](const SecureBuffer& plaintext) {
        std::array<std::uint8_t, CryptoPrimitives::kDigestSize> digest{};
        // Hashing happens only once the token has opened; a hash failure skips use and leaves its
        // status.
        primitives_->Sha256(status, dataLen, data, digest.size(), digest.data());
        if (IsError(status)) {
            return;
        }
        use(SignPem(plaintext), std::span<const std::uint8_t>(digest));
    });
}

void KeyService::WrapKey(EngineStatus& status, std::uint32_t keyLen, const std::uint8_t* key,
                         std::uint32_t tokenLen, const std::uint8_t* token,
                         std::uint32_t bindingLen, const std::uint8_t* binding,
                         std::uint32_t outCapacity, std::uint32_t* outLen, std::uint8_t* out) {
    if (token == nullptr || key == nullptr || outLen == nullptr || out == nullptr ||
        binding == nullptr) {
        status = status::NullArgument;
        return;
    }
    if (bindingLen != kBindingSize || !ready_ || tokenLen < kMinimumSize ||
        keyLen != kDataKeySize || outCapacity < kWrappedKeySize) {
        status = status::GeneralFailure;
        return;
    }
    WithOpenToken(status, tokenLen, token, bindingLen, binding, [&](const SecureBuffer& plaintext) {
        const auto pem = WrapPem(plaintext);
        rsa_->WrapKey(status, pem.size(), pem.data(), keyLen, key, outCapacity, outLen, out);
    });
}

void KeyService::UnwrapKey(EngineStatus& status, std::uint32_t wrappedLen,
                           const std::uint8_t* wrapped, std::uint32_t tokenLen,
                           const std::uint8_t* token, std::uint32_t bindingLen,
                           const std::uint8_t* binding, std::uint32_t outCapacity,
                           std::uint32_t* outLen, std::uint8_t* out) {
    // A zero wrappedLen is reported as NullArgument, together with the null pointers.
    if (wrapped == nullptr || token == nullptr || binding == nullptr || outLen == nullptr ||
        out == nullptr || wrappedLen == 0) {
        status = status::NullArgument;
        return;
    }
    if (bindingLen != kBindingSize || !ready_ || tokenLen < kMinimumSize ||
        outCapacity != kDataKeySize || wrappedLen != kWrappedKeySize) {
        status = status::GeneralFailure;
        return;
    }
    WithOpenToken(status, tokenLen, token, bindingLen, binding, [&](const SecureBuffer& plaintext) {
        const auto pem = WrapPem(plaintext);
        rsa_->UnwrapKey(status, pem.size(), pem.data(), wrappedLen, wrapped, outCapacity, outLen,
                        out);
    });
}

void KeyService::Sign(EngineStatus& status, std::uint32_t dataLen, const std::uint8_t* data,
                      std::uint32_t tokenLen, const std::uint8_t* token, std::uint32_t bindingLen,
                      const std::uint8_t* binding, std::uint32_t sigCapacity, std::uint8_t* sig) {
    // sigCapacity is passed as WithSignKey's sigLen, so it must be exactly kSignatureSize.
    WithSignKey(status, dataLen, data, tokenLen, token, bindingLen, binding, sigCapacity, sig,
                [&](std::span<const std::uint8_t> pem, std::span<const std::uint8_t> digest) {
                    rsa_->Sign(status, pem.size(), pem.data(), digest.size(), digest.data(),
                               sigCapacity, sig);
                });
}

void KeyService::Verify(EngineStatus& status, std::uint32_t dataLen, const std::uint8_t* data,
                        std::uint32_t tokenLen, const std::uint8_t* token, std::uint32_t bindingLen,
                        const std::uint8_t* binding, std::uint32_t sigLen,
                        const std::uint8_t* sig) {
    WithSignKey(status, dataLen, data, tokenLen, token, bindingLen, binding, sigLen, sig,
                [&](std::span<const std::uint8_t> pem, std::span<const std::uint8_t> digest) {
                    rsa_->Verify(status, pem.size(), pem.data(), digest.size(), digest.data(),
                                 sigLen, sig);
                });
}

}  // namespace pellan
