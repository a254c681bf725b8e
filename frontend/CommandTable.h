#pragma once

#include <span>
#include <string_view>

#include "frontend/CommandHandlers.h"

namespace pellan {

struct CommandRow {
    std::string_view module;
    std::string_view command;
    CommandHandler handler;
};

// Every command a page can name, in lookup order. Names compare whole, byte for byte and
// case-sensitively; the same command name may belong to two modules.
std::span<const CommandRow> CommandTable() noexcept;

// The first row whose module and command both match; null when there is none.
const CommandRow* FindCommand(std::string_view module, std::string_view command) noexcept;

}  // namespace pellan
