#pragma once

#include <cstdio>

namespace pellan {

enum class CommandAction { Install, Remove, Nothing, RunService };

// Only the first argument counts: after a dash or a slash, exactly "install" or "remove" (case
// matters); any other word after one of them does nothing; no argument, or one that starts
// otherwise, runs the service.
CommandAction ParseCommandLine(int argc, const char* const* argv);

// The three lines printed each time the program runs as a service.
void PrintUsage(std::FILE* out);

}  // namespace pellan
