/*
 * Produces the NUL-terminated text a descriptor places by looking up the protected value through
 * its handle and reading it in one of two forms. PlaintextUndecorated reads the plaintext under a
 * PlaintextToUrl access. Every other format exports the sealed blob under SealedToUrl and
 * base64-encodes it. Before reading, the pinning mode is only raised, never lowered, and a mode of
 * PinAndVerify stays as it is.
 */
#include "engine/plugins/descriptors/DescriptorValue.h"

#include <openssl/evp.h>

#include <cstdint>
#include <limits>
#include <new>

#include "engine/data/SecureData.h"
#include "engine/policy/AccessKind.h"

namespace pellan {
namespace {

EngineStatus ReadPlaintext(SecureData& value, std::string_view url, SecureBuffer& text) {
    std::uint32_t plainSize = 0;
    EngineStatus status = kSuccess;
    value.getPlainSize(status, &plainSize);
    if (IsError(status)) {
        return status;
    }
    // A size of 0 would yield no text and is refused, and the largest uint32 value is refused as
    // well; both give GeneralFailure.
    if (plainSize == 0 || plainSize == std::numeric_limits<std::uint32_t>::max()) {
        return status::GeneralFailure;
    }
    // One byte beyond plainSize is left for the terminating NUL, since readPlaintext is given only
    // plainSize.
    SecureBuffer buffer(static_cast<std::size_t>(plainSize) + 1);
    value.readPlaintext(status, Access{AccessKind::PlaintextToUrl, url}, plainSize, buffer.data());
    if (IsError(status)) {
        return status;
    }
    // text is replaced only on success, so a failed read leaves the caller's buffer as it was.
    text = std::move(buffer);
    return kSuccess;
}

EngineStatus ReadSealedBase64(SecureData& value, std::string_view url, SecureBuffer& text) {
    std::uint32_t sealedSize = 0;
    EngineStatus status = value.SealedSize(sealedSize);
    if (IsError(status)) {
        return status;
    }
    if (sealedSize == 0) {
        return status::GeneralFailure;
    }
    SecureBuffer blob(sealedSize);
    status = value.Export(Access{AccessKind::SealedToUrl, url}, sealedSize, blob.data());
    if (IsError(status)) {
        return status;
    }
    // Four characters for every three bytes, rounded up, and the NUL EVP_EncodeBlock writes.
    const std::size_t encodedLength = (static_cast<std::size_t>(sealedSize) + 2) / 3 * 4;
    SecureBuffer encoded(encodedLength + 1);
    const int written = EVP_EncodeBlock(encoded.data(), blob.data(), static_cast<int>(blob.size()));
    // For a 100-byte blob: (100 + 2) / 3 * 4 = 136 characters in a buffer of 137; the return value
    // excludes the NUL, so any count other than 136 gives GeneralFailure.
    if (written < 0 || static_cast<std::size_t>(written) != encodedLength) {
        return status::GeneralFailure;
    }
    text = std::move(encoded);
    return kSuccess;
}

}  // namespace

EngineStatus ReadDescriptorValue(const DescriptorValueRequest& request, PinningMode& pinningMode,
                                 SecureBuffer& text) {
    // Null means that no live protected value has this handle.
    SecureData* value = LookUpSecureData(request.descriptor.instance);
    if (value == nullptr) {
        return status::InvalidHandle;
    }
    try {
        if (request.descriptor.format == DescriptorFormat::PlaintextUndecorated) {
            // A value the page may not read itself must also reach only a server whose chain
            // verifies, not merely one that holds the pinned key.
            if (pinningMode != PinningMode::PinAndVerify && request.serverKeySet) {
                // From None it becomes PinOnly for a readable value and PinAndVerify otherwise,
                // and a readable value leaves PinOnly as it was; without a server key the mode is
                // never changed.
                pinningMode = value->readable() ? PinningMode::PinOnly : PinningMode::PinAndVerify;
            }
            return ReadPlaintext(*value, request.url, text);
        }
        // Sealed forms require only the pinned key, so they raise None to PinOnly and leave
        // PinAndVerify in place.
        if (pinningMode != PinningMode::PinAndVerify && request.serverKeySet) {
            pinningMode = PinningMode::PinOnly;
        }
        return ReadSealedBase64(*value, request.url, text);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
}

}  // namespace pellan
