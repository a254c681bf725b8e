#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace pellan::testing {

// The arguments of SecureDataCreateFromData with sound defaults; a test changes what it needs.
struct NewValue {
    std::string data = "a protected value";
    std::string tag = "its tag";
    SecureDataPolicy policy{};
    EngineHandle extraKey = 0;
    std::uint64_t creator = 0;
    std::vector<std::uint64_t> owners{0};
    std::string webOwners = R"(["example.com"])";

    EngineStatus Create(EngineHandle& out) const {
        return SecureDataCreateFromData(
            static_cast<std::uint32_t>(data.size()),
            reinterpret_cast<const std::uint8_t*>(data.data()),
            static_cast<std::uint32_t>(tag.size()),
            tag.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(tag.data()), &policy,
            extraKey, creator, static_cast<std::uint32_t>(owners.size()), owners.data(),
            webOwners.c_str(), &out);
    }

    NewValue& WithFlags(std::uint32_t flags) {
        policy.flags = flags;
        return *this;
    }
};

// An extra key: a value that may be neither read nor stored.
inline NewValue ExtraKey(std::string plaintext) {
    NewValue key;
    key.data = std::move(plaintext);
    key.policy.flags = policy_flags::kNoRead | policy_flags::kNoStore;
    return key;
}

// The plaintext of a value, or the status that refused it.
inline EngineStatus ReadValue(EngineHandle handle, std::string& out) {
    std::uint32_t size = 0;
    EngineStatus status = SecureDataGetDataSize(handle, &size);
    if (IsError(status)) {
        return status;
    }
    out.assign(size, '\0');
    return SecureDataGetData(handle, size, reinterpret_cast<std::uint8_t*>(out.data()));
}

// The sealed blob of a value, or the status that refused it.
inline EngineStatus ExportValue(EngineHandle handle, std::vector<std::uint8_t>& blob) {
    std::uint32_t size = 0;
    EngineStatus status = SecureDataGetSealedDataSize(handle, &size);
    if (IsError(status)) {
        return status;
    }
    blob.assign(size, 0);
    return SecureDataGetSealedData(handle, size, blob.data());
}

inline EngineStatus ImportValue(const std::vector<std::uint8_t>& blob, EngineHandle extraKey,
                                EngineHandle& out) {
    return SecureDataCreateFromSealedData(static_cast<std::uint32_t>(blob.size()), blob.data(),
                                          extraKey, &out);
}

// The web owners text without its terminator.
inline EngineStatus WebOwnersOf(EngineHandle handle, std::string& text) {
    std::uint32_t size = 0;
    EngineStatus status = SecureDataGetWebOwnersSize(handle, &size);
    if (IsError(status)) {
        return status;
    }
    text.assign(size, '\x7f');
    status = SecureDataGetWebOwners(handle, size, text.data());
    if (!IsError(status) && !text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return status;
}

}  // namespace pellan::testing
