// Reading a protected value: sizes, plaintext, policy, tag and sealed form.

#include <algorithm>
#include <cstdint>

#include "engine/Engine.h"
#include "engine/data/SecureData.h"
#include "engine/frame/EntryPoint.h"
#include "engine/policy/AccessKind.h"

using pellan::Access;
using pellan::AccessKind;
using pellan::LookUpSecureData;
using pellan::RunEntryPoint;
using pellan::SecureData;
namespace status = pellan::status;

EngineStatus SecureDataGetDataSize(EngineHandle data, std::uint32_t* outLength) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outLength == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        *outLength = object->plainLength();
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetData(EngineHandle data, std::uint32_t bufferSize, std::uint8_t* buffer) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (bufferSize == 0) {
            return status::BufferTooSmall;
        }
        if (buffer == nullptr) {
            return status::NullArgument;
        }
        SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        EngineStatus status = pellan::kSuccess;
        object->readPlaintext(status, Access{AccessKind::ReadPlaintext, {}}, bufferSize, buffer);
        return status;
    });
}

EngineStatus SecureDataGetPolicy(EngineHandle data, SecureDataPolicy* outPolicy) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outPolicy == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        *outPolicy = object->policy().ToRecord();
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetTagSize(EngineHandle data, std::uint32_t* outLength) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outLength == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        *outLength = static_cast<std::uint32_t>(object->tag().size());
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetTag(EngineHandle data, std::uint32_t bufferSize, std::uint8_t* buffer) {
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
        const auto tag = object->tag();
        if (bufferSize < tag.size()) {
            return status::BufferTooSmall;
        }
        std::copy(tag.begin(), tag.end(), buffer);
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetSealedDataSize(EngineHandle data, std::uint32_t* outLength) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (outLength == nullptr) {
            return status::NullArgument;
        }
        const SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        return object->SealedSize(*outLength);
    });
}

EngineStatus SecureDataGetSealedData(EngineHandle data, std::uint32_t bufferSize,
                                     std::uint8_t* buffer) {
    return RunEntryPoint([&]() -> EngineStatus {
        if (bufferSize == 0) {
            return status::BufferTooSmall;
        }
        if (buffer == nullptr) {
            return status::NullArgument;
        }
        SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        return object->Export(Access{AccessKind::ExportSealed, {}}, bufferSize, buffer);
    });
}
