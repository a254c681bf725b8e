// Who a protected value belongs to: owners, creator and the web hosts its plaintext may go to.

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "engine/Engine.h"
#include "engine/data/SecureData.h"
#include "engine/frame/EntryPoint.h"
#include "engine/policy/WebOwners.h"

using pellan::LookUpSecureData;
using pellan::RunEntryPoint;
using pellan::SecureData;
namespace status = pellan::status;

namespace {

// The compact JSON text of the object's web owners with its terminator.
EngineStatus TerminatedWebOwnersText(const SecureData& object, std::string& text) {
    try {
        const EngineStatus status = pellan::WebOwnersText(object.policy().webOwners, text);
        if (pellan::IsError(status)) {
            return status::GeneralFailure;
        }
        text.push_back('\0');
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    if (text.size() > UINT32_MAX) {
        return status::GeneralFailure;
    }
    return pellan::kSuccess;
}

}  // namespace

EngineStatus SecureDataGetOwnersCount(EngineHandle data, std::uint32_t* outCount) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outCount == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        const std::size_t count = object->policy().owners.size();
        if (count == 0) {
            return status::GeneralFailure;
        }
        *outCount = static_cast<std::uint32_t>(count);
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetOwners(EngineHandle data, std::uint32_t bufferSize,
                                 std::uint64_t* buffer) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (bufferSize == 0) {
            return status::BufferTooSmall;
        }
        if (buffer == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        const auto& owners = object->policy().owners;
        if (bufferSize < owners.size() * sizeof(std::uint64_t)) {
            return status::BufferTooSmall;
        }
        if (owners.empty()) {
            return status::GeneralFailure;
        }
        std::copy(owners.begin(), owners.end(), buffer);
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetCreator(EngineHandle data, std::uint64_t* outCreator) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outCreator == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        *outCreator = object->policy().creator;
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetWebOwnersSize(EngineHandle data, std::uint32_t* outSize) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outSize == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        std::string text;
        const EngineStatus status = TerminatedWebOwnersText(*object, text);
        if (pellan::IsError(status)) {
            return status;
        }
        *outSize = static_cast<std::uint32_t>(text.size());
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetWebOwners(EngineHandle data, std::uint32_t bufferSize, char* buffer) {
    return RunEntryPoint([&]() -> EngineStatus {
        // An empty buffer is refused like every other copy-out: success would promise a text
        // that was never written.
        if (bufferSize == 0) {
            return status::BufferTooSmall;
        }
        if (buffer == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        std::string text;
        const EngineStatus status = TerminatedWebOwnersText(*object, text);
        if (pellan::IsError(status)) {
            return status;
        }
        if (bufferSize < text.size()) {
            return status::BufferTooSmall;
        }
        std::copy(text.begin(), text.end(), buffer);
        return pellan::kSuccess;
    });
}
