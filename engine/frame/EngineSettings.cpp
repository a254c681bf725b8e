/*
 * Stores and looks up engine settings as byte copies keyed by number, with a length cap on the two
 * binding settings.
 */
#include "engine/frame/EngineSettings.h"

#include <new>
#include <stdexcept>

namespace pellan {

EngineStatus EngineSettings::Set(std::uint32_t number, const void* bytes,
                                 std::size_t length) noexcept {
    // Null bytes with length 0 are accepted and store an empty value.
    if (bytes == nullptr && length != 0) {
        return status::NullArgument;
    }
    if ((number == setting::FolderName || number == setting::MachineGuid) &&
        length > setting::kMaxBindingSettingLength) {
        return status::GeneralFailure;
    }
    try {
        values_.insert_or_assign(number, SecureBuffer(bytes, length));
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    } catch (const std::length_error&) {
        // A length_error raised while storing is answered as GeneralFailure.
        return status::GeneralFailure;
    }
    return kSuccess;
}

const SecureBuffer* EngineSettings::Find(std::uint32_t number) const noexcept {
    const auto found = values_.find(number);
    // The pointer refers to the stored value in the map, not a copy.
    return found != values_.end() ? &found->second : nullptr;
}

}  // namespace pellan
