/*
 * Reads the host's socket path from the settings store, connects to it and judges whether the
 * socket's server may be trusted. The judgement uses the socket's ownership facts, the development
 * switch and the host service's account. ConnectEndpoint chains these steps and gives up the
 * descriptor only when every check passes.
 */
#include "hostlink/transport/PipeEndpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/HostService.h"
#include "platform/SettingsStore.h"
#include "platform/SocketTrust.h"
#include "platform/UniqueFd.h"

namespace Quolm::VESKA::Common {
namespace {

// The setting's buffer holds 99 characters and a terminator.
constexpr std::size_t kMaxEndpointCharacters = 99;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx); for example 0xC3 0xA9 counts
// as one.
std::size_t CountCharacters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        // Continuation bytes belong to the character before them.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

bool ServiceCheckDisabled() {
    // Only a stored value equal to 1 turns the service check off.
    return pellan::SettingsStore().ReadNumber(kObxDevSettingsKey, kDisableServiceCheckValue) ==
           std::uint32_t{1};
}

}  // namespace

std::string ReadEndpointName() {
    std::string name =
        pellan::SettingsStore().ReadText(kObxSettingsKey, kEndpointValue).value_or(std::string{});
    // Cuts the name at its first NUL, so "abc\0junk" becomes "abc".
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    if (CountCharacters(name) > kMaxEndpointCharacters) {
        return {};
    }
    return name;
}

bool VerifyPipeServer(int socket, const std::filesystem::path& socketPath) {
    const auto facts = pellan::ReadSocketFacts(socket, socketPath);
    if (!facts || facts->peer != facts->owner) {
        return false;
    }
    if ((facts->folderMode & S_IWOTH) != 0) {
        return ServiceCheckDisabled();
    }
    if ((facts->folderMode & S_IWGRP) != 0 ||
        (facts->folderOwner != facts->owner && facts->folderOwner != 0)) {
        return false;
    }
    const auto hostAccount = pellan::HostServiceAccount();
    return hostAccount.has_value() && *hostAccount == facts->owner;
}

int ConnectEndpoint() {
    const std::string name = ReadEndpointName();
    if (name.empty()) {
        return -1;
    }
    // On any failed check the UniqueFd closes the socket as it goes out of scope; release hands
    // the descriptor over only on success.
    pellan::UniqueFd socket(pellan::ConnectUnixSocket(name));
    if (!socket.valid() || !VerifyPipeServer(socket.get(), name)) {
        return -1;
    }
    return socket.release();
}

}  // namespace Quolm::VESKA::Common
