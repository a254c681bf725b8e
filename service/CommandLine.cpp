/*
 * Turns the first program argument into one of four actions, and prints the usage text that lists
 * the two switches.
 */
#include "service/CommandLine.h"

#include <string_view>

namespace pellan {

CommandAction ParseCommandLine(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr) {
        return CommandAction::RunService;
    }
    const std::string_view first = argv[1];
    if (first.empty() || (first.front() != '-' && first.front() != '/')) {
        return CommandAction::RunService;
    }
    // The dash or slash is dropped and the rest is compared whole. "/remove" gives Remove, while
    // "-Install" or "-installx" gives Nothing.
    const std::string_view word = first.substr(1);
    if (word == "install") {
        return CommandAction::Install;
    }
    if (word == "remove") {
        return CommandAction::Remove;
    }
    return CommandAction::Nothing;
}

void PrintUsage(std::FILE* out) {
    std::fprintf(out, "Parameters:\n");
    std::fprintf(out, " -%s      to install the service.\n", "install");
    std::fprintf(out, " -%s       to remove the service.\n", "remove");
}

}  // namespace pellan
