#pragma once

#include "engine/frame/EngineStatus.h"

namespace pellan {

// Starts the security engine the first time it is asked to and succeeds at once afterwards:
// the engine is never torn down, so a service started again in the same process reuses it.
// False when the start-up failed; a later call tries again.
bool StartEngineOnce();

}  // namespace pellan
