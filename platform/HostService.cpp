/*
 * Locates the host service's systemd unit file, checks that it exists and works out the account
 * the service runs under. HostServiceAccount reads the whole unit file and passes its text to
 * ServiceAccountFromUnitText. That function scans the [Service] section for the last User= value
 * and resolves it, first as a number, then through the password database.
 */
#include "platform/HostService.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace pellan {
namespace {

// Strips spaces, tabs, CR and LF from both ends; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

std::optional<uid_t> LookUpAccount(std::string_view user) {
    uid_t numeric = 0;
    // A fully numeric text such as "1001" is taken as the uid itself; "1001x" fails the end check
    // and is looked up as a name.
    const auto [end, error] = std::from_chars(user.data(), user.data() + user.size(), numeric);
    if (error == std::errc{} && end == user.data() + user.size()) {
        return numeric;
    }
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0) {
        // sysconf gives -1 when no limit is known, so a fixed buffer size is used then.
        bufferSize = 16384;
    }
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    const std::string name(user);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

}  // namespace

std::filesystem::path UnitDirectory() {
    const char* redirected = std::getenv("QUOLM_UNIT_DIR");
    if (redirected != nullptr && *redirected != '\0') {
        return redirected;
    }
    return "/etc/systemd/system";
}

bool HostServiceInstalled() {
    std::error_code error;
    return std::filesystem::is_regular_file(UnitDirectory() / kHostServiceUnitName, error);
}

std::optional<uid_t> ServiceAccountFromUnitText(std::string_view unitText) {
    // systemd lets a later assignment override an earlier one, and an empty one reset it.
    std::string_view user;
    bool inService = false;
    std::size_t pos = 0;
    // Using <= lets a last line without a trailing newline still be read; pos then passes size and
    // the loop ends.
    while (pos <= unitText.size()) {
        auto end = unitText.find('\n', pos);
        if (end == std::string_view::npos) {
            end = unitText.size();
        }
        const std::string_view line = Trim(unitText.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Any other section header, such as [Unit], ends the [Service] section.
            inService = line == "[Service]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inService || equals == std::string_view::npos) {
            continue;
        }
        if (Trim(line.substr(0, equals)) == "User") {
            user = Trim(line.substr(equals + 1));
        }
    }
    if (user.empty()) {
        return uid_t{0};
    }
    return LookUpAccount(user);
}

std::optional<uid_t> HostServiceAccount() {
    std::ifstream unit(UnitDirectory() / kHostServiceUnitName);
    if (!unit) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << unit.rdbuf();
    // Only a read error counts as failure; an empty file still gives text, which names no user and
    // so yields root.
    if (unit.bad()) {
        return std::nullopt;
    }
    return ServiceAccountFromUnitText(text.str());
}

}  // namespace pellan
