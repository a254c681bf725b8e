#pragma once

#include "engine/frame/EngineStatus.h"

namespace pellan {

// Stores the settings the engine reads, from the facts of this machine: the allow-all URL
// entry, the program and data directories, the folder name and the machine identifier.
// GeneralFailure when a look-up fails, gives an empty value or cannot be stored.
EngineStatus StoreStartupSettings() noexcept;

}  // namespace pellan
