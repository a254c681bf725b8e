#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/sealing/SealingProvider.h"
#include "engine/policy/AccessPolicy.h"
#include "engine/policy/SecureDataSource.h"

namespace pellan {

class CryptoPrimitives;

// The sealed state of one protected value: its policy, owner records, tag, payload and plain
// size, with the sealing provider that holds its keys. It seals new plaintext, imports and
// exports sealed blobs, re-seals under another extra key and reads the plaintext back, and it
// is the value's SecureDataSource. The plaintext itself is never kept. The caller holds the
// engine lock.
class SealedValue : public SecureDataSource {
  public:
    SealedValue() noexcept = default;
    SealedValue(const SealedValue&) = delete;
    SealedValue& operator=(const SealedValue&) = delete;
    virtual ~SealedValue() = default;

    // Makes and initialises the sealing provider (fresh data key and salt): OutOfMemory when the
    // random generator is not ready, GeneralFailure when the crypto objects or the provider
    // cannot be made, then the provider's status.
    EngineStatus Initialise();

    // Seals plaintext as a new value: derives the sealing key (with the extra key, if any),
    // builds the policy from record and owners, parses webOwners (a JSON array of host names),
    // wraps the data key for the owners, keeps the tag and encrypts. BufferTooSmall for an
    // empty plaintext; otherwise the first failing step's status.
    EngineStatus SealNew(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> tag,
                         const SecureDataPolicy& record, std::span<const std::uint64_t> owners,
                         std::string_view webOwners, SecureDataSource* extraKey);

    // Takes over a sealed blob made on this machine: SizeOutOfRange above 524288000 bytes,
    // GeneralFailure without an engine context, InvalidSealedData for a blob that is too short,
    // whose signature or header fails, or whose payload does not open with the given extra key
    // (or without one); the policy statuses for a header with other values.
    EngineStatus Import(std::span<const std::uint8_t> blob, SecureDataSource* extraKey);

    // Reads the plaintext (Reseal), derives the sealing key with the new extra key and encrypts
    // again; data key, salt and owner records stay.
    EngineStatus ChangeExtraKey(SecureDataSource* newExtraKey);

    // The size of the exported blob.
    EngineStatus SealedSize(std::uint32_t& size) const;

    // Writes the signed blob into buffer after the access check (ExportSealed, or SealedToUrl
    // for a request): BufferTooSmall when bufferSize is below SealedSize.
    EngineStatus Export(const Access& access, std::uint32_t bufferSize, std::uint8_t* buffer);

    const AccessPolicy& policy() const noexcept { return policy_; }
    std::span<const std::uint8_t> tag() const noexcept { return tag_.span(); }
    std::uint32_t plainLength() const noexcept { return plainLength_; }
    std::span<const std::uint8_t> ownerRecords() const noexcept { return ownerRecords_.span(); }
    // The compact JSON text of the web owners with its terminator (empty for a blob that
    // carried none).
    std::span<const std::uint8_t> webOwnersText() const noexcept;

    // SecureDataSource
    void readPlaintext(EngineStatus& status, const Access& access, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override;
    std::uint32_t getPayloadSize() override { return payload_.size(); }
    void buildAssociatedData(EngineStatus& status, SecureBuffer& associatedData) override;
    void setPayload(EngineStatus& status, const std::uint8_t* bytes, std::uint32_t count) override;
    void getPlainSize(EngineStatus& status, std::uint32_t* plainSize) override;

  private:
    EngineStatus BuildAad(SecureBuffer& aad) const;
    // The associated data of the current state, built once after each change (reads would
    // otherwise hash the unchanged tag every time).
    EngineStatus CurrentAad(const SecureBuffer*& aad);
    EngineStatus Encrypt(std::span<const std::uint8_t> plaintext);
    EngineStatus TakePolicyFromHeader(std::span<const std::uint8_t> blob);

    SealingProviderPtr sealing_;
    CryptoPrimitives* primitives_ = nullptr;
    AccessPolicy policy_;
    std::string webOwnersText_;
    SecureBuffer ownerRecords_;
    SecureBuffer tag_;
    SecureBuffer payload_;
    std::uint32_t plainLength_ = 0;
    // Empty whenever a part of the associated data may have changed since it was built.
    SecureBuffer aad_;
};

}  // namespace pellan
