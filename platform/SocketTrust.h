#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace pellan {

// What the operating system says about a connected Unix socket and the file it was reached
// through: the facts from which the host link decides whether to trust its peer.
struct SocketFacts {
    uid_t peer = 0;         // the account of the process at the other end
    uid_t owner = 0;        // the socket file's owner
    uid_t folderOwner = 0;  // the owner of the folder that holds the socket file
    mode_t folderMode = 0;  // that folder's permission bits
};

// Nothing when any fact cannot be read or the path does not name a socket. The path is resolved
// first, so a link does not let the folder test look at a folder other than the real one.
std::optional<SocketFacts> ReadSocketFacts(int socket, const std::filesystem::path& socketPath);

// Connects a stream socket to the Unix socket at the path. -1 when the path does not fit a
// socket address or nobody listens there.
int ConnectUnixSocket(const std::filesystem::path& socketPath);

}  // namespace pellan
