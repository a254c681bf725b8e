// Reading a protected value: sizes, plaintext, policy, tag and sealed form.

#include <cstdint>

#include "engine/Engine.h"
#include "engine/data/SecureData.h"
#include "engine/data/SecureDataReaders.h"
#include "engine/policy/AccessKind.h"

using pellan::Access;
using pellan::AccessKind;
using pellan::RunSecureDataCopyOut;
using pellan::RunSecureDataQuery;
using pellan::SecureData;

EngineStatus SecureDataGetDataSize(EngineHandle data, std::uint32_t* outLength) {
    return RunSecureDataQuery(data, outLength, [](const SecureData& object, std::uint32_t& length) {
        // No Access is passed for the length, unlike the plaintext read below, which names
        // AccessKind::ReadPlaintext.
        length = object.plainLength();
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetData(EngineHandle data, std::uint32_t bufferSize, std::uint8_t* buffer) {
    return RunSecureDataCopyOut(data, bufferSize, buffer, [&](SecureData& object) {
        EngineStatus status = pellan::kSuccess;
        // readPlaintext reports through status rather than a return value and receives bufferSize
        // itself; the frame has already refused a zero size and a null buffer.
        object.readPlaintext(status, Access{AccessKind::ReadPlaintext, {}}, bufferSize, buffer);
        return status;
    });
}

EngineStatus SecureDataGetPolicy(EngineHandle data, SecureDataPolicy* outPolicy) {
    return RunSecureDataQuery(data, outPolicy,
                              [](const SecureData& object, SecureDataPolicy& policy) {
                                  // The policy reaches the caller as the flat record from
                                  // ToRecord, written into the caller's struct.
                                  policy = object.policy().ToRecord();
                                  return pellan::kSuccess;
                              });
}

EngineStatus SecureDataGetTagSize(EngineHandle data, std::uint32_t* outLength) {
    return RunSecureDataQuery(data, outLength, [](const SecureData& object, std::uint32_t& length) {
        // The tag's length is narrowed to 32 bits for the caller.
        length = static_cast<std::uint32_t>(object.tag().size());
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetTag(EngineHandle data, std::uint32_t bufferSize, std::uint8_t* buffer) {
    return RunSecureDataCopyOut(data, bufferSize, buffer, [&](const SecureData& object) {
        // The whole tag is copied or BufferTooSmall is returned; since the frame refuses a zero
        // bufferSize, a tag of no bytes can never be read successfully.
        return pellan::CopyIfItFits(object.tag(), bufferSize, buffer);
    });
}

EngineStatus SecureDataGetSealedDataSize(EngineHandle data, std::uint32_t* outLength) {
    return RunSecureDataQuery(data, outLength, [](const SecureData& object, std::uint32_t& length) {
        // SealedSize's own status is passed on; any non-error value it returns reaches the caller
        // as 0.
        return object.SealedSize(length);
    });
}

EngineStatus SecureDataGetSealedData(EngineHandle data, std::uint32_t bufferSize,
                                     std::uint8_t* buffer) {
    return RunSecureDataCopyOut(data, bufferSize, buffer, [&](SecureData& object) {
        // Export is asked for with AccessKind::ExportSealed and gets bufferSize to judge the fit
        // itself.
        return object.Export(Access{AccessKind::ExportSealed, {}}, bufferSize, buffer);
    });
}
