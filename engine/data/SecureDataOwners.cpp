// Who a protected value belongs to: owners, creator and the web hosts its plaintext may go to.

#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "engine/Engine.h"
#include "engine/data/SecureData.h"
#include "engine/data/SecureDataReaders.h"
#include "engine/policy/WebOwners.h"

using pellan::RunSecureDataCopyOut;
using pellan::RunSecureDataQuery;
using pellan::SecureData;
namespace status = pellan::status;

namespace {

// The compact JSON text of the object's web owners with its terminator.
EngineStatus TerminatedWebOwnersText(const SecureData& object, std::string& text) {
    // Both the JSON writer and the push_back may allocate, so an allocation failure from either is
    // answered as OutOfMemory instead of leaving the entry point, where RunEntryPoint would end
    // the process.
    try {
        const EngineStatus status = pellan::WebOwnersText(object.policy().webOwners, text);
        // Whatever error the JSON writer reports is collapsed into GeneralFailure.
        if (pellan::IsError(status)) {
            return status::GeneralFailure;
        }
        // The terminator is counted, so the size query and the copy agree: a text of 10 characters
        // is reported and copied as 11 bytes.
        text.push_back('\0');
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    // The size entry point narrows the length to 32 bits, so a longer text is refused here.
    if (text.size() > UINT32_MAX) {
        return status::GeneralFailure;
    }
    return pellan::kSuccess;
}

}  // namespace

EngineStatus SecureDataGetOwnersCount(EngineHandle data, std::uint32_t* outCount) {
    return RunSecureDataQuery(data, outCount, [](const SecureData& object, std::uint32_t& count) {
        const std::size_t owners = object.policy().owners.size();
        // An object without owners is refused rather than reported as a count of 0.
        if (owners == 0) {
            return status::GeneralFailure;
        }
        count = static_cast<std::uint32_t>(owners);
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetOwners(EngineHandle data, std::uint32_t bufferSize,
                                 std::uint64_t* buffer) {
    return RunSecureDataCopyOut(data, bufferSize, buffer, [&](const SecureData& object) {
        // An empty list fits any buffer, so refusing it before the size check answers the same.
        const auto& owners = object.policy().owners;
        if (owners.empty()) {
            return status::GeneralFailure;
        }
        // bufferSize counts bytes while owners are 64-bit, so three owners need a bufferSize of at
        // least 24.
        return pellan::CopyIfItFits(std::span<const std::uint64_t>(owners), bufferSize, buffer);
    });
}

EngineStatus SecureDataGetCreator(EngineHandle data, std::uint64_t* outCreator) {
    return RunSecureDataQuery(data, outCreator,
                              [](const SecureData& object, std::uint64_t& creator) {
                                  // The creator is handed out as stored, with no condition of its
                                  // own.
                                  creator = object.policy().creator;
                                  return pellan::kSuccess;
                              });
}

EngineStatus SecureDataGetWebOwnersSize(EngineHandle data, std::uint32_t* outSize) {
    return RunSecureDataQuery(data, outSize, [](const SecureData& object, std::uint32_t& size) {
        // The text is built only to be measured; SecureDataGetWebOwners builds it again and needs
        // a buffer of at least this many bytes.
        std::string text;
        const EngineStatus status = TerminatedWebOwnersText(object, text);
        if (pellan::IsError(status)) {
            return status;
        }
        size = static_cast<std::uint32_t>(text.size());
        return pellan::kSuccess;
    });
}

EngineStatus SecureDataGetWebOwners(EngineHandle data, std::uint32_t bufferSize, char* buffer) {
    return RunSecureDataCopyOut(data, bufferSize, buffer, [&](const SecureData& object) {
        std::string text;
        const EngineStatus status = TerminatedWebOwnersText(object, text);
        if (pellan::IsError(status)) {
            return status;
        }
        return pellan::CopyIfItFits(std::span<const char>(text), bufferSize, buffer);
    });
}
