/*
 * Builds this machine's sealing identity and keeps it for later copies. InitialiseIdentity reads
 * the machine identifier and folder-name settings, hashes them together with SHA-256 into the
 * 32-byte binding value, then passes that value and the identifier to LoadOrCreateToken, which
 * fills the TokenRecord. The copy, size and span methods only read what InitialiseIdentity left:
 * record_ once allocated, and binding_ once the hash succeeded (bindingReady_). The destructor
 * wipes binding_ so the value does not outlive the object.
 */
#include "engine/plugins/token/DeviceIdentity.h"

#include <cstring>
#include <new>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/crypto/CryptoProvider.h"

namespace pellan {

DeviceIdentity* CreateDeviceIdentity() noexcept {
    return new (std::nothrow) DeviceIdentity();
}

DeviceIdentity::~DeviceIdentity() {
    Wipe(binding_.data(), binding_.size());
}

std::uint64_t DeviceIdentity::GetIdentifier() {
    return identifier_;
}

void DeviceIdentity::InitialiseIdentity(EngineStatus& status, std::uint64_t identifier) {
    identifier_ = identifier;
    // Cleared first so that a repeated call which fails leaves BindingValue empty instead of
    // exposing the earlier binding.
    bindingReady_ = false;
    try {
        record_ = std::make_unique<TokenRecord>();
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    const SecureBuffer* machine = Engine().settings.Find(setting::MachineGuid);
    const SecureBuffer* folder = Engine().settings.Find(setting::FolderName);
    // Both settings are copied back to back into one fixed-size block, so their combined length
    // has to fit it.
    if (machine == nullptr || folder == nullptr ||
        std::size_t{machine->size()} + folder->size() > setting::kMaxBindingSettingLength) {
        status = status::GeneralFailure;
        return;
    }
    SecureBuffer block;
    try {
        // The block is always kMaxBindingSettingLength bytes and the whole block is hashed, so the
        // binding depends on that fixed length as well as on the copied bytes.
        block = SecureBuffer(setting::kMaxBindingSettingLength);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    std::memcpy(block.data(), machine->data(), machine->size());
    std::memcpy(block.data() + machine->size(), folder->data(), folder->size());
    // The random source must exist before the primitives are fetched; a failure of either is
    // reported as OutOfMemory.
    CryptoPrimitives* primitives =
        EnsureRandomSource() != nullptr ? GetCryptoPrimitives() : nullptr;
    if (primitives == nullptr) {
        status = status::OutOfMemory;
        return;
    }
    primitives->Sha256(status, block.size(), block.data(), binding_.size(), binding_.data());
    if (IsError(status)) {
        return;
    }
    // Set before the token step, so the binding value stays available even when LoadOrCreateToken
    // fails; status then carries that step's result.
    bindingReady_ = true;
    status = LoadOrCreateToken(*record_, identifier, kBindingSize, binding_.data());
}

void DeviceIdentity::CopyToken(EngineStatus& status, std::uint32_t capacity, std::uint8_t* out) {
    if (out == nullptr) {
        status = status::NullArgument;
    } else if (!record_ || capacity < record_->token.size()) {
        status = status::GeneralFailure;
    } else {
        std::memcpy(out, record_->token.data(), record_->token.size());
        status = kSuccess;
    }
}

std::uint32_t DeviceIdentity::GetTokenSize() {
    return record_ ? record_->token.size() : 0;
}

void DeviceIdentity::CopyBindingValue(EngineStatus& status, std::uint32_t capacity,
                                      std::uint8_t* out) {
    if (out == nullptr) {
        status = status::NullArgument;
    } else if (capacity < binding_.size()) {
        status = status::CopyFailed;
    } else {
        std::memcpy(out, binding_.data(), binding_.size());
        status = kSuccess;
    }
}

std::uint32_t DeviceIdentity::GetBindingSize() {
    return kBindingSize;
}

std::span<const std::uint8_t> DeviceIdentity::TokenBytes() const noexcept {
    return record_ ? record_->token.span() : std::span<const std::uint8_t>{};
}

std::span<const std::uint8_t> DeviceIdentity::BindingValue() const noexcept {
    return bindingReady_ ? std::span<const std::uint8_t>(binding_)
                         : std::span<const std::uint8_t>{};
}

}  // namespace pellan
