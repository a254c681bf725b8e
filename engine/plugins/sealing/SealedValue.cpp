/*
 * Holds one protected value's sealed state and moves it between fresh plaintext (SealNew), an
 * imported signed blob (Import) and an exported blob (Export), with the sealing provider doing all
 * key handling and cryptography. The payload is encrypted with associated data built from plain
 * length, policy, owner records, web owners text and tag; this is cached in aad_, which is cleared
 * whenever any of those parts may change and is rebuilt on demand by CurrentAad. Encrypt serves
 * both SealNew and ChangeExtraKey, and readPlaintext decrypts against the same associated data.
 * Initialise must run first, because most methods fail with GeneralFailure while sealing_ is null.
 */
#include "engine/plugins/sealing/SealedValue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "engine/frame/EngineState.h"
#include "engine/frame/LittleEndian.h"
#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/sealing/AssociatedData.h"
#include "engine/plugins/sealing/SealedBlobLayout.h"
#include "engine/policy/WebOwners.h"

namespace pellan {
namespace {

using namespace sealed_blob;

// A copy of bytes in a wiping buffer; OutOfMemory when it cannot be allocated.
EngineStatus CopyInto(std::span<const std::uint8_t> bytes, SecureBuffer& out) {
    // Building the temporary is the step that can throw, so on failure the assignment never
    // happens and out keeps its previous contents.
    try {
        out = SecureBuffer(bytes);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

}  // namespace

std::span<const std::uint8_t> SealedValue::webOwnersText() const noexcept {
    // Views the string's characters as bytes; the span covers the terminator SealNew appends, or
    // whatever bytes Import copied, but not std::string's own trailing null.
    return {reinterpret_cast<const std::uint8_t*>(webOwnersText_.data()), webOwnersText_.size()};
}

EngineStatus SealedValue::Initialise() {
    if (EnsureRandomSource() == nullptr) {
        return status::OutOfMemory;
    }
    primitives_ = GetCryptoPrimitives();
    sealing_ = CreateSealingProvider();
    if (primitives_ == nullptr || !sealing_) {
        return status::GeneralFailure;
    }
    EngineStatus status = kSuccess;
    sealing_->Initialise(status);
    return status;
}

EngineStatus SealedValue::BuildAad(SecureBuffer& aad) const {
    if (primitives_ == nullptr) {
        return status::GeneralFailure;
    }
    // The associated data binds plain length, policy, owner records, web owners text and tag, but
    // not the payload; changing any of these parts requires clearing aad_ first.
    const AssociatedDataParts parts{plainLength_, &policy_, ownerRecords_.span(), webOwnersText(),
                                    tag_.span()};
    return BuildAssociatedData(parts, *primitives_, aad);
}

EngineStatus SealedValue::CurrentAad(const SecureBuffer*& aad) {
    // An empty cache means the parts may have changed; a failed build is cleared so a partial
    // result is never reused.
    if (aad_.empty()) {
        const EngineStatus status = BuildAad(aad_);
        if (IsError(status)) {
            aad_.Clear();
            return status;
        }
    }
    // Points into the member, so it stays valid only until aad_ is next cleared or rebuilt.
    aad = &aad_;
    return kSuccess;
}

EngineStatus SealedValue::Encrypt(std::span<const std::uint8_t> plaintext) {
    if (plaintext.empty()) {
        return status::BufferTooSmall;
    }
    // Set before the associated data is built so the new length is bound into it; SealNew has
    // already rejected sizes above 32 bits.
    plainLength_ = static_cast<std::uint32_t>(plaintext.size());
    const std::uint32_t payloadSize = sealing_->PayloadSize(plainLength_);
    if (payloadSize == 0) {
        return status::GeneralFailure;
    }
    SecureBuffer payload;
    try {
        payload = SecureBuffer(payloadSize);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    // plainLength_ (and, from SealNew, policy, owners and tag) may just have changed, so the
    // cached associated data must not be reused.
    aad_.Clear();
    const SecureBuffer* aad = nullptr;
    EngineStatus status = CurrentAad(aad);
    if (IsError(status)) {
        return status;
    }
    std::uint32_t written = 0;
    sealing_->EncryptPayload(status, aad->size(), aad->data(), plainLength_, plaintext.data(),
                             payload.size(), &written, payload.data());
    if (IsError(status)) {
        return status;
    }
    // The written size must equal the predicted size, because Export records payload_.size() in
    // the header.
    if (written != payloadSize) {
        return status::GeneralFailure;
    }
    // The previous payload is replaced only once encryption has fully succeeded.
    payload_ = std::move(payload);
    return kSuccess;
}

EngineStatus SealedValue::SealNew(std::span<const std::uint8_t> plaintext,
                                  std::span<const std::uint8_t> tag, const SecureDataPolicy& record,
                                  std::span<const std::uint64_t> owners, std::string_view webOwners,
                                  SecureDataSource* extraKey) {
    aad_.Clear();
    if (!sealing_) {
        return status::GeneralFailure;
    }
    if (plaintext.empty()) {
        return status::BufferTooSmall;
    }
    // Both sizes are later stored as 32-bit fields, so anything larger is refused here.
    if (plaintext.size() > UINT32_MAX || tag.size() > UINT32_MAX) {
        return status::SizeOutOfRange;
    }
    EngineStatus status = kSuccess;
    // The key is derived first, so an unusable extra key stops the seal before policy_ or any
    // owner data is touched.
    sealing_->DeriveSealingKey(status, extraKey);
    if (IsError(status)) {
        return status;
    }
    status = BuildAccessPolicy(record, owners, policy_);
    if (IsError(status)) {
        return status;
    }
    status = ParseWebOwners(webOwners, policy_.webOwners);
    if (IsError(status)) {
        return status;
    }
    try {
        // The status of WebOwnersText is checked only after the try block, so the terminator is
        // appended and the records buffer allocated even when rendering fails; the terminator
        // makes the text match the form Import reads back.
        status = WebOwnersText(policy_.webOwners, webOwnersText_);
        webOwnersText_.push_back('\0');
        // One record of kOwnerRecordSize bytes per owner, which WrapDataKey fills; zero owners
        // give an empty buffer.
        ownerRecords_ = SecureBuffer(owners.size() * kOwnerRecordSize);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    if (IsError(status)) {
        return status;
    }
    sealing_->WrapDataKey(status, static_cast<std::uint32_t>(owners.size()), owners.data(),
                          ownerRecords_.data());
    if (IsError(status)) {
        return status;
    }
    // The tag must be stored before Encrypt, because it is part of the associated data.
    status = CopyInto(tag, tag_);
    if (IsError(status)) {
        return status;
    }
    return Encrypt(plaintext);
}

EngineStatus SealedValue::TakePolicyFromHeader(std::span<const std::uint8_t> blob) {
    const Header header = ReadHeader(blob);
    // Checks run in this order (owner count, then a zero sensitivity level, then a creator of
    // kThisMachine), so a blob failing several rules reports the first.
    if (header.count != kRequiredOwnerCount) {
        return status::UnsupportedOwnerCount;
    }
    if (header.sensitivityLevel != 0) {
        return status::GeneralFailure;
    }
    if (header.creator != kThisMachine) {
        return status::AccessDenied;
    }
    // Reset so fields the header does not carry take their defaults instead of values from an
    // earlier seal.
    policy_ = AccessPolicy{};
    policy_.flags = header.flags;
    policy_.reserved = header.policyWord;
    policy_.deviceLocality = header.deviceLocality;
    // The web owners text starts right after the owner records; with count 1 it begins at
    // kHeaderSize + kOwnerRecordSize.
    const std::size_t ownersEnd = kHeaderSize + std::size_t{kOwnerRecordSize} * header.count;
    try {
        // Only the first record's owner value is read, at kOwnerValueOffset within it, so the
        // policy gets a single owner.
        policy_.owners = {le::Load<std::uint64_t>(blob.data() + kHeaderSize + kOwnerValueOffset)};
        // The raw sealed bytes, terminator included, are kept so that a re-export and the rebuilt
        // associated data match what was sealed.
        webOwnersText_.assign(reinterpret_cast<const char*>(blob.data() + ownersEnd),
                              header.webOwnersSize);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    if (header.webOwnersSize == 0) {
        return kSuccess;
    }
    // The text is parsed up to its terminator; the bytes themselves stay as they were sealed.
    const std::string_view text(webOwnersText_.c_str());
    return ParseWebOwners(text, policy_.webOwners);
}

EngineStatus SealedValue::Import(std::span<const std::uint8_t> blob, SecureDataSource* extraKey) {
    aad_.Clear();
    if (!sealing_) {
        return status::GeneralFailure;
    }
    if (blob.size() > kMaximumSize) {
        return status::SizeOutOfRange;
    }
    if (!Engine().context) {
        return status::GeneralFailure;
    }
    if (blob.size() < kMinimumSize) {
        return status::InvalidSealedData;
    }
    // Import accepts a blob longer than its recorded total, but never one shorter than it or below
    // kMinimumSize.
    const std::uint32_t size = static_cast<std::uint32_t>(blob.size());
    const std::uint32_t recordedTotal = le::Load<std::uint32_t>(blob.data() + kTotalSizeOffset);
    if (size < recordedTotal || recordedTotal < kMinimumSize) {
        return status::InvalidSealedData;
    }
    EngineStatus status = kSuccess;
    // Signature and header rules are checked before any header field is used to compute offsets.
    sealing_->VerifyBlob(status, size, blob.data());
    if (IsError(status)) {
        return status;
    }
    // From here on the header has passed its rules: its sections add up to the blob's size.
    status = TakePolicyFromHeader(blob);
    if (IsError(status)) {
        return status;
    }
    const Header header = ReadHeader(blob);
    const std::size_t recordsSize = std::size_t{kOwnerRecordSize} * header.count;
    // The sections follow the header in order: owner records, web owners text, tag, payload; with
    // count 1, webOwnersSize 20 and tagSize 16, the payload starts at kHeaderSize +
    // kOwnerRecordSize + 36.
    const std::size_t tagOffset = kHeaderSize + recordsSize + header.webOwnersSize;
    const std::size_t payloadOffset = tagOffset + header.tagSize;
    status = CopyInto(blob.subspan(payloadOffset, header.payloadSize), payload_);
    if (IsError(status)) {
        return status;
    }
    plainLength_ = header.plainSize;
    status = CopyInto(blob.subspan(kHeaderSize, recordsSize), ownerRecords_);
    if (IsError(status)) {
        return status;
    }
    // The data key must be recovered from the records before the sealing key can be derived from
    // it.
    sealing_->UnwrapDataKey(status, header.count, ownerRecords_.data());
    if (IsError(status)) {
        return status;
    }
    status = CopyInto(blob.subspan(tagOffset, header.tagSize), tag_);
    if (IsError(status)) {
        return status;
    }
    // The sealed salt is restored before derivation so the same extra key yields the same sealing
    // key as at sealing.
    sealing_->SetExtraKeySalt(status, kSaltSize, header.salt.data());
    if (IsError(status)) {
        return status;
    }
    sealing_->DeriveSealingKey(status, extraKey);
    if (IsError(status)) {
        return status;
    }
    const SecureBuffer* aad = nullptr;
    // aad_ was cleared at the start, so this builds it from the imported policy, records, text and
    // tag.
    status = CurrentAad(aad);
    if (IsError(status)) {
        return status;
    }
    // Authenticates the payload under the derived key and associated data without returning
    // plaintext; a wrong or missing extra key shows up here.
    sealing_->CheckPayload(status, aad->size(), aad->data(), payload_.size(), payload_.data());
    return status;
}

EngineStatus SealedValue::ChangeExtraKey(SecureDataSource* newExtraKey) {
    if (!sealing_) {
        return status::GeneralFailure;
    }
    // Exactly plainLength_ bytes, which satisfies readPlaintext's size check.
    SecureBuffer plaintext;
    try {
        plaintext = SecureBuffer(plainLength_);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    EngineStatus status = kSuccess;
    // Decrypts under the current key; the policy must allow the Reseal access kind.
    readPlaintext(status, {AccessKind::Reseal, {}}, plaintext.size(), plaintext.data());
    if (IsError(status)) {
        return status;
    }
    // Derived only after the old plaintext has been read, since decryption still needs the old
    // sealing key.
    sealing_->DeriveSealingKey(status, newExtraKey);
    if (IsError(status)) {
        return status;
    }
    return Encrypt(plaintext.span());
}

EngineStatus SealedValue::SealedSize(std::uint32_t& size) const {
    // The owner count is recovered from the records buffer, 264 bytes per record as the provider
    // fills them; an empty result from TotalSize becomes GeneralFailure.
    const std::optional<std::uint32_t> total =
        TotalSize(static_cast<std::uint32_t>(ownerRecords_.size() / kOwnerRecordSize),
                  static_cast<std::uint32_t>(webOwnersText_.size()), tag_.size(), payload_.size());
    if (!total) {
        return status::GeneralFailure;
    }
    size = *total;
    return kSuccess;
}

EngineStatus SealedValue::Export(const Access& access, std::uint32_t bufferSize,
                                 std::uint8_t* buffer) {
    if (buffer == nullptr) {
        return status::NullArgument;
    }
    if (!sealing_) {
        return status::GeneralFailure;
    }
    std::uint32_t total = 0;
    EngineStatus status = SealedSize(total);
    if (IsError(status)) {
        return status;
    }
    if (!Engine().context) {
        return status::GeneralFailure;
    }
    // The access is checked against the policy before anything is fetched or written.
    status = policy_.Check(access);
    if (IsError(status)) {
        return status;
    }
    Header header;
    sealing_->GetExtraKeySalt(status, kSaltSize, header.salt.data());
    if (IsError(status)) {
        return status;
    }
    // Nothing has been written into buffer when this fails.
    if (bufferSize < total) {
        return status::BufferTooSmall;
    }
    header.totalSize = total;
    header.plainSize = plainLength_;
    header.payloadSize = payload_.size();
    header.tagSize = tag_.size();
    header.deviceLocality = policy_.deviceLocality;
    header.webOwnersSize = static_cast<std::uint32_t>(webOwnersText_.size());
    header.count = ownerRecords_.size() / kOwnerRecordSize;
    header.sensitivityLevel = policy_.sensitivityLevel;
    header.creator = policy_.creator;
    header.flags = policy_.flags;
    header.policyWord = policy_.reserved;

    // Sections are written in the order Import parses them; the provider then signs the assembled
    // bytes, so the signature must come last.
    const std::span<std::uint8_t> blob(buffer, total);
    WriteHeader(header, blob);
    std::uint8_t* cursor = blob.data() + kHeaderSize;
    cursor = std::copy(ownerRecords_.begin(), ownerRecords_.end(), cursor);
    cursor = std::copy(webOwnersText_.begin(), webOwnersText_.end(), cursor);
    cursor = std::copy(tag_.begin(), tag_.end(), cursor);
    std::copy(payload_.begin(), payload_.end(), cursor);
    sealing_->SignBlob(status, total, blob.data());
    return status;
}

void SealedValue::readPlaintext(EngineStatus& status, const Access& access,
                                std::uint32_t bufferSize, std::uint8_t* buffer) {
    if (buffer == nullptr) {
        status = status::NullArgument;
        return;
    }
    // The size check comes before the policy check, so a short buffer reports BufferTooSmall even
    // for a refused access.
    if (bufferSize < plainLength_) {
        status = status::BufferTooSmall;
        return;
    }
    status = policy_.Check(access);
    if (IsError(status)) {
        return;
    }
    if (!sealing_) {
        status = status::GeneralFailure;
        return;
    }
    // The decryption buffer may be larger than the plain length; zero means the bound does not fit
    // in 32 bits.
    const std::uint32_t bound = sealing_->PlaintextBound(payload_.size());
    if (bound == 0) {
        status = status::GeneralFailure;
        return;
    }
    SecureBuffer plaintext;
    try {
        plaintext = SecureBuffer(bound);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    const SecureBuffer* aad = nullptr;
    status = CurrentAad(aad);
    if (IsError(status)) {
        return;
    }
    std::uint32_t produced = 0;
    sealing_->DecryptPayload(status, aad->size(), aad->data(), payload_.size(), payload_.data(),
                             plaintext.size(), &produced, plaintext.data());
    if (IsError(status)) {
        return;
    }
    // The caller's buffer was sized by the plain length, so exactly that much is copied.
    if (produced != plainLength_) {
        status = status::GeneralFailure;
        return;
    }
    // Only plainLength_ bytes reach the caller, even though the temporary buffer may be larger.
    std::memcpy(buffer, plaintext.data(), plainLength_);
    status = kSuccess;
}

void SealedValue::buildAssociatedData(EngineStatus& status, SecureBuffer& associatedData) {
    // Builds fresh associated data into the caller's buffer without touching the cache.
    status = BuildAad(associatedData);
}

void SealedValue::setPayload(EngineStatus& status, const std::uint8_t* bytes, std::uint32_t count) {
    // Only a replacement of exactly the current payload size is accepted: fewer bytes give
    // BufferTooSmall, more give CopyFailed; the payload is not part of the associated data, so
    // aad_ stays valid.
    if (bytes == nullptr || count == 0) {
        status = status::NullArgument;
    } else if (count < payload_.size()) {
        status = status::BufferTooSmall;
    } else if (count > payload_.size()) {
        status = status::CopyFailed;
    } else {
        std::memcpy(payload_.data(), bytes, count);
        status = kSuccess;
    }
}

void SealedValue::getPlainSize(EngineStatus& status, std::uint32_t* plainSize) {
    if (plainSize == nullptr) {
        status = status::NullArgument;
        return;
    }
    *plainSize = plainLength_;
    status = kSuccess;
}

}  // namespace pellan
