#pragma once

#include "engine/frame/EngineStatus.h"
#include "tests/engine/harness/EngineSandbox.h"

namespace pellan::testing {

// The one engine of a test program whose tests can share it: started in a sandbox of its own
// on first use, kept for the rest of the process. Returns the start-up status.
EngineStatus StartSharedEngine();
const EngineSandbox& SharedSandbox();

}  // namespace pellan::testing
