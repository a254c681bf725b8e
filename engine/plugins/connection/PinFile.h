#pragma once

#include <string>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

// The pinned server key of one send, as a file under the data directory's "temp_certs" folder
// named after the sending thread, because libcurl reads a pinned key from a file.

// Writes serverKey to the file and sets path to it. On failure no file is left behind and path
// is empty.
EngineStatus WritePinFile(const SecureBuffer& serverKey, std::string& path) noexcept;

// Deletes the file at path, when there is one, and clears path. GeneralFailure when the file
// cannot be deleted.
EngineStatus DeletePinFile(std::string& path) noexcept;

}  // namespace pellan
