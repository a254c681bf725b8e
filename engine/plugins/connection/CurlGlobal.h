#pragma once

#include "engine/frame/EngineStatus.h"

namespace pellan {

// Sets up libcurl's process-wide state on the first call that succeeds; it is never torn down.
// GeneralFailure when libcurl refuses (a later call tries again).
EngineStatus EnsureCurlGlobalInit() noexcept;

}  // namespace pellan
