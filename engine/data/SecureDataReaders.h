#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/Engine.h"
#include "engine/data/SecureData.h"
#include "engine/frame/EntryPoint.h"

namespace pellan {

// The frame of every entry point that answers through one out-pointer: a null pointer is
// refused before the handle is looked at, so callers see NullArgument and InvalidHandle in the
// same order everywhere. answer(object, *out) gives the entry point's status.
template <typename Out, typename Answer>
EngineStatus RunSecureDataQuery(EngineHandle data, Out* out, Answer&& answer) noexcept {
    return RunEntryPoint([&]() -> EngineStatus {
        if (out == nullptr) {
            return status::NullArgument;
        }
        SecureData* object = LookUpSecureData(data);
        if (object == nullptr) {
            return status::InvalidHandle;
        }
        return answer(*object, *out);
    });
}

// The frame of every entry point that copies into a caller's buffer: an empty buffer is refused
// before a missing one, both before the handle is looked at. An empty buffer never succeeds:
// success would promise bytes that were never written. copy(object) gives the status.
template <typename Element, typename Copy>
EngineStatus RunSecureDataCopyOut(EngineHandle data, std::uint32_t bufferSize, Element* buffer,
                                  Copy&& copy) noexcept {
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
        return copy(*object);
    });
}

// Copies source whole into a buffer of bufferSize bytes, or refuses with BufferTooSmall.
template <typename Element>
EngineStatus CopyIfItFits(std::span<const Element> source, std::uint32_t bufferSize,
                          Element* buffer) {
    if (bufferSize < source.size_bytes()) {
        return status::BufferTooSmall;
    }
    std::copy(source.begin(), source.end(), buffer);
    return kSuccess;
}

}  // namespace pellan
