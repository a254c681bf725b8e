/*
 * Holds the fixed list of 22 commands, pairing each module and command name with its handler.
 * Lookup needs both names, so "destroy" under "securedata" and under "securetransport" reaches
 * different handlers.
 */
#include "frontend/CommandTable.h"

#include <array>

namespace pellan {
namespace {

// The names here must match the path segments exactly as SplitCommandPath produces them, byte for
// byte and lower case.
constexpr std::array<CommandRow, 22> kRows = {{
    {"securedata", "createfromdata", HandleSecureDataCreateFromData},
    {"securedata", "createfromsealeddata", HandleSecureDataCreateFromSealedData},
    {"securedata", "changeextrakey", HandleSecureDataChangeExtraKey},
    {"securedata", "getdata", HandleSecureDataGetData},
    {"securedata", "getsealeddata", HandleSecureDataGetSealedData},
    {"securedata", "gettag", HandleSecureDataGetTag},
    {"securedata", "getpolicy", HandleSecureDataGetPolicy},
    {"securedata", "getowners", HandleSecureDataGetOwners},
    {"securedata", "getcreator", HandleSecureDataGetCreator},
    {"securedata", "getwebowners", HandleSecureDataGetWebOwners},
    {"securedata", "destroy", HandleSecureDataDestroy},
    {"securestorage", "read", HandleSecureStorageRead},
    {"securestorage", "write", HandleSecureStorageWrite},
    {"securestorage", "delete", HandleSecureStorageDelete},
    {"securetransport", "open", HandleSecureTransportOpen},
    {"securetransport", "seturl", HandleSecureTransportSetUrl},
    {"securetransport", "setmethod", HandleSecureTransportSetMethod},
    {"securetransport", "setheaders", HandleSecureTransportSetHeaders},
    {"securetransport", "sendrequest", HandleSecureTransportSendRequest},
    {"securetransport", "abort", HandleSecureTransportAbort},
    {"securetransport", "destroy", HandleSecureTransportDestroy},
    {"control", "keepalive", HandleControlKeepalive},
}};

}  // namespace

// The span views the namespace-level array, so it stays valid for the life of the program.
std::span<const CommandRow> CommandTable() noexcept {
    return kRows;
}

// Linear scan in table order; the first row matching both names wins, and at most 22 rows are
// compared.
const CommandRow* FindCommand(std::string_view module, std::string_view command) noexcept {
    for (const CommandRow& row : kRows) {
        if (row.module == module && row.command == command) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace pellan
