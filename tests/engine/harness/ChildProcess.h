#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pellan::testing {

// Runs the current test again in a fresh process of the same test program, for what only a
// new process shows: engine start-up (once per process), the first object ids, a restart, the
// end of a process. In the child InChild() is true and the test body does the work with the
// usual assertions; the parent looks at how the child ended.
//
//   TEST(Startup, Something) {
//       if (!InChild()) {
//           const ChildResult child = RunThisTestInChild();
//           EXPECT_EQ(child.exitCode, 0) << child.output;
//           return;
//       }
//       ...the test proper...
//   }

struct ChildResult {
    bool exited = false;  // ended by exit rather than by a signal
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

bool InChild();
// The value of PELLAN_TEST_PHASE in a child ("" when unset).
std::string ChildPhase();

// Runs the current test in a child with these variables set (and the child marker); phase is
// handed through PELLAN_TEST_PHASE.
ChildResult RunThisTestInChild(const EnvironmentList& environment = {},
                               const std::string& phase = {});

}  // namespace pellan::testing
