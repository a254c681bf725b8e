/*
 * Function-local statics create the sandbox once on first use and start the engine once. Every
 * later call returns that first status, even when it was a failure.
 */
#include "tests/engine/harness/SharedEngine.h"

namespace pellan::testing {

const EngineSandbox& SharedSandbox() {
    static const EngineSandbox sandbox;
    return sandbox;
}

EngineStatus StartSharedEngine() {
    static const EngineStatus status = SharedSandbox().Start();
    return status;
}

}  // namespace pellan::testing
