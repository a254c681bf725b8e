/*
 * Finds the device token for an identifier, checks it against a binding value, and replaces it
 * with a new one when it cannot be opened. The key service and token store are fetched from the
 * engine's provider registry and kept in the record. Up to three reads by the store are each
 * checked by the key service, and the first that passes is returned. When all fail, the store
 * renames the old file aside, the key service creates a new token, and the store writes it under
 * the same name.
 */
#include <cstdio>

#include "engine/frame/EngineState.h"
#include "engine/plugins/registry/ProviderRegistry.h"
#include "engine/plugins/token/KeyService.h"
#include "engine/plugins/token/TokenRecord.h"
#include "engine/plugins/token/TokenStore.h"

namespace pellan {
namespace {

constexpr int kReadAttempts = 3;

// Fetches the provider of kind: OutOfMemory when there is none, GeneralFailure for another kind.
template <typename T>
EngineStatus FetchProvider(ProviderKind kind, T*& provider) {
    // Without a registry there is nothing to fetch from, which is reported as OutOfMemory.
    const std::shared_ptr<ProviderRegistry>& registry = Engine().providers;
    if (!registry) {
        return status::OutOfMemory;
    }
    bool missing = false;
    provider = registry->Fetch<T>(kind, &missing);
    if (provider == nullptr) {
        // A null result is OutOfMemory when Fetch reports the kind missing and GeneralFailure
        // otherwise.
        return missing ? status::OutOfMemory : status::GeneralFailure;
    }
    return kSuccess;
}

}  // namespace

EngineStatus LoadOrCreateToken(TokenRecord& record, std::uint64_t identifier,
                               std::uint32_t bindingLen, const std::uint8_t* binding) {
    // Checked before the record is touched, so a null binding leaves the record as it was;
    // bindingLen itself is not checked.
    if (binding == nullptr) {
        return status::NullArgument;
    }
    // The second number is always 0. For example, identifier 0x1a2b gives "pellan1a2b-0.token".
    const int formatted =
        std::snprintf(record.fileName.data(), record.fileName.size(), "pellan%llx-%llx.token",
                      static_cast<unsigned long long>(identifier), 0ULL);
    // A negative result is a formatting error, and a result at or above the capacity means the
    // name was cut short.
    if (formatted < 0 || static_cast<std::size_t>(formatted) >= record.fileName.size()) {
        return status::GeneralFailure;
    }
    record.identifier = identifier;
    record.second = 0;

    // The token store is fetched only when the key service was found.
    EngineStatus status = FetchProvider(ProviderKind::KeyService, record.keyService);
    if (!IsError(status)) {
        status = FetchProvider(ProviderKind::TokenStore, record.tokenStore);
    }
    if (IsError(status)) {
        return status;
    }
    KeyService& keys = *record.keyService;
    TokenStore& store = *record.tokenStore;

    // A failed read or check moves on to the next attempt. The last failure is not returned,
    // because SetTokenAside overwrites status.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        std::uint32_t length = 0;
        store.ReadToken(status, &length, &record.token, record.fileName.data());
        if (!IsError(status)) {
            keys.CheckToken(status, length, record.token.data(), bindingLen, binding);
        }
        if (!IsError(status)) {
            return status;
        }
    }
    // Drops the bytes of the last read, which did not pass the check.
    record.token.Clear();

    // The file that did not open may still be the only way to read what was sealed under it
    // (a moved installation folder, a changed setting): it is kept, not overwritten.
    store.SetTokenAside(status, record.fileName.data());
    if (IsError(status)) {
        return status;
    }
    std::uint32_t length = 0;
    // The new token is written under the same file name, which the rename has just left free.
    keys.CreateToken(status, &length, &record.token, bindingLen, binding);
    if (!IsError(status)) {
        store.WriteToken(status, length, record.token.data(), record.fileName.data());
    }
    if (IsError(status)) {
        record.token.Clear();
    }
    return status;
}

}  // namespace pellan
