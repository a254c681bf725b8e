/*
 * Turns the machine-id file into GUID text. ReadMachineIdGuidText reads at most a fixed number of
 * bytes and hands them to MachineIdToGuidText. That function accepts 32 hexadecimal digits with an
 * optional trailing newline, lower-cases them and inserts dashes in 8-4-4-4-12 form.
 */
#include "platform/MachineId.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace pellan {
namespace {

constexpr std::size_t kMachineIdDigits = 32;
// Dashes go before these digit positions.
constexpr std::array<std::size_t, 4> kGroupStarts = {8, 12, 16, 20};

// A well-formed file is 33 bytes; reading a little more shows that a file is too long.
constexpr std::size_t kReadLimit = 64;

std::optional<char> LowerHexDigit(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
        return c;
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return std::nullopt;
}

// Closes the descriptor on every return path of the read; a failed open leaves -1, which is not
// closed.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

}  // namespace

std::filesystem::path MachineIdFilePath() {
    const char* redirected = getenv("QUOLM_MACHINE_ID_FILE");
    if (redirected != nullptr && *redirected != '\0') {
        return redirected;
    }
    return "/etc/machine-id";
}

std::optional<std::string> MachineIdToGuidText(std::string_view content) {
    // The 33rd byte is dropped only when it is a newline; any other 33rd byte leaves a length of
    // 33, which is rejected.
    if (content.size() == kMachineIdDigits + 1 && content.back() == '\n') {
        content.remove_suffix(1);
    }
    if (content.size() != kMachineIdDigits) {
        return std::nullopt;
    }
    std::string guid;
    guid.reserve(kMachineIdDigits + kGroupStarts.size());
    std::size_t nextGroup = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        // A dash is pushed before the digits at positions 8, 12, 16 and 20, so
        // "0123456789abcdef0123456789abcdef" becomes "01234567-89ab-cdef-0123-456789abcdef".
        if (nextGroup < kGroupStarts.size() && i == kGroupStarts[nextGroup]) {
            guid.push_back('-');
            ++nextGroup;
        }
        const std::optional<char> digit = LowerHexDigit(content[i]);
        if (!digit) {
            return std::nullopt;
        }
        guid.push_back(*digit);
    }
    return guid;
}

std::optional<std::string> ReadMachineIdGuidText(const std::filesystem::path& file) {
    const FdCloser input{open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (input.fd < 0) {
        return std::nullopt;
    }
    std::array<char, kReadLimit> buffer{};
    std::size_t filled = 0;
    // Stops when 64 bytes are held or the file ends; a longer file fills the buffer, fails the
    // length check and is rejected.
    while (filled < buffer.size()) {
        const ssize_t got = read(input.fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return MachineIdToGuidText(std::string_view(buffer.data(), filled));
}

}  // namespace pellan
