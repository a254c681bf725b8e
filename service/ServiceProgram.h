#pragma once

namespace pellan {

// The whole program: installs, removes, or runs the service under the service manager. Returns
// the process's exit code.
int ServiceProgramMain(int argc, char** argv);

}  // namespace pellan
