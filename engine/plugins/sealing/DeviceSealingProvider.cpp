/*
 * Implements sealing around a random 16-byte data key. Initialise gets the crypto objects, a
 * random extra-key salt, the registry's key service and a fresh data key. DeriveSealingKey turns
 * the data key, optionally mixed with a PBKDF2 secret from a password, into the sealing key that
 * the payload calls use with AES-GCM. WrapDataKey and UnwrapDataKey move the data key into and out
 * of owner records through the key service, using the device token and binding. SignBlob and
 * VerifyBlob sign or check everything before a blob's trailing 256-byte signature. keyReady_ gates
 * the payload calls, so DeriveSealingKey must follow Initialise or UnwrapDataKey and precede them.
 */
#include "engine/plugins/sealing/DeviceSealingProvider.h"

#include <algorithm>
#include <limits>
#include <new>

#include "engine/frame/EngineState.h"
#include "engine/frame/LittleEndian.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/frame/WipeOnExit.h"
#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/sealing/DeviceKeys.h"
#include "engine/plugins/sealing/ExtraKeyText.h"
#include "engine/plugins/sealing/SealingKdfBlock.h"
#include "engine/plugins/token/KeyService.h"
#include "engine/policy/AccessPolicy.h"
#include "engine/policy/SecureDataSource.h"

namespace pellan {
namespace {

using namespace sealed_blob;

// Key service and device identity for a blob operation.
EngineStatus DeviceKeysForBlob(DeviceKeys& keys) {
    // A key service failure is returned as it is; the device identity is fetched only once the
    // service is known.
    const EngineStatus status = FetchKeyService(keys.keyService);
    return IsError(status) ? status : FetchDeviceIdentity(keys);
}

// Only this machine creates blobs; blob holds at least the header.
bool CreatedHere(const std::uint8_t* blob) {
    // Reads the 8-byte creator field at offset 64, inside the 92-byte header, so callers must
    // establish the blob's size first.
    return le::Load<std::uint64_t>(blob + kCreatorOffset) == kThisMachine;
}

// The signed part of a blob ends where its signature starts, at total - 256; total must lie
// within the blob.
bool SignedLength(std::uint32_t size, const std::uint8_t* blob, std::uint32_t& signedLength) {
    if (blob == nullptr || size < kHeaderSize) {
        return false;
    }
    const std::uint32_t total = le::Load<std::uint32_t>(blob + kTotalSizeOffset);
    // Example: with size 700, a total of 700 gives signedLength 444. A total of 300 lies below
    // kFixedSize (348) and is refused, so the subtraction cannot wrap.
    if (total < kFixedSize || total > size) {
        return false;
    }
    signedLength = total - kSignatureSize;
    return true;
}

}  // namespace

SealingProviderPtr CreateSealingProvider() noexcept {
    // nothrow new yields a null pointer when allocation fails, and callers must test for that
    // before using the provider.
    return SealingProviderPtr(new (std::nothrow) DeviceSealingProvider());
}

DeviceSealingProvider::~DeviceSealingProvider() {
    // The keys, the ready flag and the salt are wiped, so no key material remains in the freed
    // object.
    Wipe(dataKey_.data(), dataKey_.size());
    Wipe(sealingKey_.data(), sealingKey_.size());
    Wipe(&keyReady_, sizeof(keyReady_));
    Wipe(extraKeySalt_.data(), extraKeySalt_.size());
}

void DeviceSealingProvider::Release() {
    delete this;
}

void DeviceSealingProvider::Initialise(EngineStatus& status) {
    // keyReady_ is cleared first, so after a failed or repeated Initialise the payload calls
    // refuse to run until the key is derived again.
    keyReady_ = 0;
    if (EnsureRandomSource() == nullptr) {
        status = status::OutOfMemory;
        return;
    }
    primitives_ = GetCryptoPrimitives();
    gcmCipher_ = GetGcmCipher();
    cbcCipher_ = GetCbcCipher();
    if (primitives_ == nullptr || gcmCipher_ == nullptr || cbcCipher_ == nullptr) {
        status = status::OutOfMemory;
        return;
    }
    // Each step writes status and returns on error. The data key is drawn last, only after the key
    // service has been found.
    primitives_->RandomBytes(status, kSaltSize, extraKeySalt_.data());
    if (IsError(status)) {
        return;
    }
    status = FetchKeyService(keyService_);
    if (IsError(status)) {
        return;
    }
    primitives_->RandomBytes(status, kKeySize, dataKey_.data());
}

void DeviceSealingProvider::DeriveSealingKey(EngineStatus& status, SecureDataSource* extraKey) {
    if (primitives_ == nullptr) {
        status = status::GeneralFailure;
        return;
    }
    std::array<std::uint8_t, kKeySize> secret{};
    // WipeOnExit clears secret on every return path, including each early error below.
    const WipeOnExit wipeSecret{secret};
    if (extraKey != nullptr) {
        std::uint32_t plainSize = 0;
        status = kSuccess;
        extraKey->getPlainSize(status, &plainSize);
        if (IsError(status)) {
            return;
        }
        // plainSize counts bytes, so this test only drops buffers too short to hold four
        // characters; the character count itself is checked after the read.
        if (plainSize < kMinExtraKeyCharacters) {
            status = status::SizeOutOfRange;
            return;
        }
        SecureBuffer password;
        try {
            password = SecureBuffer(plainSize);
        } catch (const std::bad_alloc&) {
            status = status::OutOfMemory;
            return;
        }
        // The plaintext is read with the UseAsExtraKey access kind into a buffer sized exactly
        // plainSize.
        extraKey->readPlaintext(status, {AccessKind::UseAsExtraKey, {}}, password.size(),
                                password.data());
        if (IsError(status)) {
            return;
        }
        // Example: the four bytes 'a', 'b', 0, 'c' pass the size test, but only 2 characters come
        // before the zero, so the password is refused.
        if (!ExtraKeyTextAcceptable(password.span())) {
            status = status::SizeOutOfRange;
            return;
        }
        // PBKDF2 runs over the whole buffer, zero bytes included, with the 6-byte salt and 5000
        // iterations, and yields the 16-byte secret.
        primitives_->DeriveKeyPbkdf2(status, password.size(), password.data(), kSaltSize,
                                     extraKeySalt_.data(), kExtraKeyIterations, kKeySize,
                                     secret.data());
        if (IsError(status)) {
            return;
        }
    }
    SealingKdfBlock block = MakeSealingKdfBlock(dataKey_);
    const WipeOnExit wipeBlock{block};
    std::array<std::uint8_t, kKeySize> derived{};
    const WipeOnExit wipeDerived{derived};
    std::uint32_t derivedLen = 0;
    status = kSuccess;
    // The sealing key is the AES-CMAC, keyed with secret, of the block built from the data key. A
    // result of any other length counts as a crypto failure.
    primitives_->CmacAes128(status, sizeof(block), reinterpret_cast<const std::uint8_t*>(&block),
                            kKeySize, secret.data(), kKeySize, &derivedLen, derived.data());
    if (IsError(status) || derivedLen != kKeySize) {
        status = status::CryptoFailed;
        return;
    }
    sealingKey_ = derived;
    // keyReady_ is set to 1 here and nowhere else.
    keyReady_ = 1;
}

void DeviceSealingProvider::EncryptPayload(EngineStatus& status, std::uint32_t aadLen,
                                           const std::uint8_t* aad, std::uint32_t ptLen,
                                           const std::uint8_t* pt, std::uint32_t outCapacity,
                                           std::uint32_t* outLen, std::uint8_t* out) {
    // A key that has not been derived yet is reported as NullArgument, the same status as a
    // missing buffer.
    if (keyReady_ != 1 || aad == nullptr || pt == nullptr || out == nullptr || outLen == nullptr) {
        status = status::NullArgument;
        return;
    }
    // A fresh random 12-byte IV is drawn for every encryption and handed to the cipher together
    // with the sealing key.
    std::array<std::uint8_t, kIvSize> iv{};
    primitives_->RandomBytes(status, kIvSize, iv.data());
    if (IsError(status)) {
        return;
    }
    gcmCipher_->Encrypt(status, ptLen, pt, sealingKey_.data(), iv.data(), aadLen, aad, outCapacity,
                        outLen, out);
}

void DeviceSealingProvider::DecryptPayload(EngineStatus& status, std::uint32_t aadLen,
                                           const std::uint8_t* aad, std::uint32_t payloadLen,
                                           const std::uint8_t* payload, std::uint32_t outCapacity,
                                           std::uint32_t* outLen, std::uint8_t* out) {
    if (keyReady_ != 1 || aad == nullptr || payload == nullptr || out == nullptr ||
        outLen == nullptr) {
        status = status::NullArgument;
        return;
    }
    gcmCipher_->Decrypt(status, payloadLen, payload, sealingKey_.data(), aadLen, aad, outCapacity,
                        outLen, out);
}

void DeviceSealingProvider::CheckPayload(EngineStatus& status, std::uint32_t aadLen,
                                         const std::uint8_t* aad, std::uint32_t payloadLen,
                                         const std::uint8_t* payload) {
    // Checking under a key that was never derived would test against zeros.
    if (keyReady_ != 1 || aad == nullptr || payload == nullptr) {
        status = status::NullArgument;
        return;
    }
    gcmCipher_->Check(status, payloadLen, payload, sealingKey_.data(), aadLen, aad);
}

void DeviceSealingProvider::WrapDataKey(EngineStatus& status, std::uint32_t count,
                                        const std::uint64_t* owners, std::uint8_t* records) {
    if (owners == nullptr || records == nullptr) {
        status = status::NullArgument;
        return;
    }
    if (!Engine().context) {
        status = status::GeneralFailure;
        return;
    }
    status = kSuccess;
    // Record i occupies 264 bytes starting at records + i*264, with the owner value at offset 0
    // and the wrapped key at offset 8; for example, record 2 starts at byte 528. The loop stops at
    // the first error.
    for (std::uint32_t i = 0; i < count && !IsError(status); ++i) {
        std::uint8_t* record = records + std::size_t{i} * kOwnerRecordSize;
        // The owner value is stored before the owner is checked, so a refused owner still leaves
        // its value in its record.
        le::Store(owners[i], record + kOwnerValueOffset);
        DeviceKeys keys;
        status = FetchDeviceIdentity(keys);
        if (IsError(status)) {
            return;
        }
        // Only this machine may be an owner. A missing key service gives GeneralFailure, and any
        // other owner gives AccessDenied.
        if (owners[i] != kThisMachine || keyService_ == nullptr) {
            status = keyService_ == nullptr ? status::GeneralFailure : status::AccessDenied;
            return;
        }
        std::uint32_t wrappedLen = 0;
        keyService_->WrapKey(status, kKeySize, dataKey_.data(), keys.token.size(),
                             keys.token.data(), keys.binding.size(), keys.binding.data(),
                             kWrappedKeySize, &wrappedLen, record + kWrappedKeyOffset);
    }
}

void DeviceSealingProvider::UnwrapDataKey(EngineStatus& status, std::uint32_t,
                                          const std::uint8_t* records) {
    if (records == nullptr) {
        status = status::NullArgument;
        return;
    }
    DeviceKeys keys;
    status = FetchDeviceIdentity(keys);
    if (IsError(status)) {
        return;
    }
    if (keyService_ == nullptr) {
        status = status::GeneralFailure;
        return;
    }
    std::array<std::uint8_t, kKeySize> unwrapped{};
    const WipeOnExit wipeUnwrapped{unwrapped};
    std::uint32_t unwrappedLen = 0;
    // Only the first record's wrapped key, at offset 8, is read.
    keyService_->UnwrapKey(status, kWrappedKeySize, records + kWrappedKeyOffset, keys.token.size(),
                           keys.token.data(), keys.binding.size(), keys.binding.data(), kKeySize,
                           &unwrappedLen, unwrapped.data());
    if (IsError(status)) {
        return;
    }
    // An unwrapped length other than 16 counts as a crypto failure. dataKey_ is replaced only on
    // full success, and the temporary copy is wiped on every return.
    if (unwrappedLen != kKeySize) {
        status = status::CryptoFailed;
        return;
    }
    dataKey_ = unwrapped;
}

void DeviceSealingProvider::SignBlob(EngineStatus& status, std::uint32_t size, std::uint8_t* blob) {
    std::uint32_t signedLength = 0;
    if (!SignedLength(size, blob, signedLength)) {
        // A null blob gives NullArgument, and a blob too short or with a bad total gives
        // GeneralFailure. VerifyBlob reports both cases as InvalidSealedData.
        status = blob == nullptr ? status::NullArgument : status::GeneralFailure;
        return;
    }
    DeviceKeys keys;
    status = DeviceKeysForBlob(keys);
    if (IsError(status)) {
        return;
    }
    // Only blobs whose creator field names this machine are signed.
    if (!CreatedHere(blob)) {
        status = status::AccessDenied;
        return;
    }
    // The signature covers bytes 0 up to total - 256 and is written in place over the last 256
    // bytes before total.
    keys.keyService->Sign(status, signedLength, blob, keys.token.size(), keys.token.data(),
                          keys.binding.size(), keys.binding.data(), kSignatureSize,
                          blob + signedLength);
}

void DeviceSealingProvider::VerifyBlob(EngineStatus& status, std::uint32_t size,
                                       const std::uint8_t* blob) {
    // The blob comes from a page: every length it states is checked against its real size
    // before anything is read through it.
    std::uint32_t signedLength = 0;
    if (!SignedLength(size, blob, signedLength)) {
        status = status::InvalidSealedData;
        return;
    }
    DeviceKeys keys;
    status = DeviceKeysForBlob(keys);
    if (IsError(status)) {
        return;
    }
    keys.keyService->Verify(status, signedLength, blob, keys.token.size(), keys.token.data(),
                            keys.binding.size(), keys.binding.data(), kSignatureSize,
                            blob + signedLength);
    if (IsError(status)) {
        return;
    }
    // The creator is tested only once the signature holds, so that a damaged blob is reported
    // as such; a blob this machine signed always names it.
    if (!CreatedHere(blob)) {
        status = status::AccessDenied;
        return;
    }
    // The header is checked last, once the signature has shown it unaltered; its sections must add
    // up to size exactly.
    if (!HeaderAcceptable(ReadHeader({blob, size}), size)) {
        status = status::InvalidSealedData;
    }
}

std::uint32_t DeviceSealingProvider::PayloadSize(std::uint32_t ptLen) {
    // A zero-length plaintext gives 0, and any other length gives the GCM cipher's encrypted size.
    return ptLen == 0 || gcmCipher_ == nullptr ? 0 : gcmCipher_->EncryptedSize(ptLen);
}

std::uint32_t DeviceSealingProvider::PlaintextBound(std::uint32_t payloadLen) {
    // The bound is one more than the payload length; the largest uint32 gives 0 so that the sum
    // cannot wrap.
    return payloadLen == std::numeric_limits<std::uint32_t>::max() ? 0 : payloadLen + 1;
}

void DeviceSealingProvider::SetExtraKeySalt(EngineStatus& status, std::uint32_t len,
                                            const std::uint8_t* salt) {
    // The salt must be exactly 6 bytes. The length is tested before the pointer, so a wrong length
    // together with a null salt gives BufferTooSmall.
    if (len != kSaltSize) {
        status = status::BufferTooSmall;
        return;
    }
    if (salt == nullptr) {
        status = status::NullArgument;
        return;
    }
    std::copy_n(salt, kSaltSize, extraKeySalt_.begin());
    status = kSuccess;
}

void DeviceSealingProvider::GetExtraKeySalt(EngineStatus& status, std::uint32_t capacity,
                                            std::uint8_t* out) {
    // As in SetExtraKeySalt, a short capacity is reported before a null output buffer. Exactly 6
    // bytes are written.
    if (capacity < kSaltSize) {
        status = status::BufferTooSmall;
        return;
    }
    if (out == nullptr) {
        status = status::NullArgument;
        return;
    }
    std::copy(extraKeySalt_.begin(), extraKeySalt_.end(), out);
    status = kSuccess;
}

}  // namespace pellan
