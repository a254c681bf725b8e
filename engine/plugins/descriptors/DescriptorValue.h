#pragma once

#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/descriptors/DataDescriptor.h"
#include "engine/plugins/descriptors/PinningMode.h"

namespace pellan {

// The text a descriptor places, read from the live protected value it names, with the pinning
// mode that the value's form demands. The caller holds the engine lock.
struct DescriptorValueRequest {
    const DataDescriptor& descriptor;
    // The destination of the request: a plaintext leaves only for a host among the value's web
    // owners.
    std::string_view url;
    bool serverKeySet = false;
};

// text receives the value followed by one NUL: the plaintext (PlaintextToUrl), or the sealed
// blob in base64 (SealedToUrl) for the other formats. pinningMode is raised as the forms
// require when the session pins a server key. InvalidHandle when no live protected value has
// the handle; the value's own refusals (NotPermittedByPolicy, AccessDenied); GeneralFailure for
// a value that yields no text.
EngineStatus ReadDescriptorValue(const DescriptorValueRequest& request, PinningMode& pinningMode,
                                 SecureBuffer& text);

}  // namespace pellan
