/*
 * Reads what the kernel reports about a connected Unix socket, namely the peer's account and the
 * ownership and mode of the socket file and its folder, and opens such connections.
 * ReadSocketFacts resolves the path first; ConnectUnixSocket uses it as given.
 */
#include "platform/SocketTrust.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace pellan {

std::optional<SocketFacts> ReadSocketFacts(int socket, const std::filesystem::path& socketPath) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // SO_PEERCRED gives the peer's credentials from when it connected; any other size means the
    // reply is not a ucred.
    if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials)) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(socketPath, error);
    if (error) {
        return std::nullopt;
    }
    struct stat file {};
    struct stat folder {};
    // After canonical no link remains, so lstat and stat see the socket and the folder the path
    // really leads to.
    if (lstat(resolved.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode) ||
        stat(resolved.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return std::nullopt;
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type.
    return SocketFacts{.peer = credentials.uid,
                       .owner = file.st_uid,
                       .folderOwner = folder.st_uid,
                       .folderMode = static_cast<mode_t>(folder.st_mode & 07777)};
}

int ConnectUnixSocket(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socketPath.native();
    // The length limit leaves room for the zero terminator of the zeroed address. An embedded NUL
    // is refused, which also keeps a leading one from naming the abstract namespace.
    if (text.empty() || text.size() >= sizeof(address.sun_path) ||
        text.find('\0') != std::string::npos) {
        return -1;
    }
    std::memcpy(address.sun_path, text.data(), text.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace pellan
