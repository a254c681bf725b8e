/*
 * Builds the text of a systemd service unit from a service definition and returns nothing for any
 * value a unit line could not carry as given. The one-line fields, the account and the state
 * directory are checked directly. The executable, each environment assignment and each writable
 * path pass through QuoteUnitWord, and the first that fails ends the build.
 */
#include "platform/SystemdUnitFile.h"

namespace pellan {
namespace {

// Everything the service needs is a file under its state directory or the writable paths, a
// read of /etc (machine id, settings, CA store), a Unix socket to its host and HTTPS; the rest
// of the system is closed to it.
constexpr std::string_view kSandbox =
    "NoNewPrivileges=yes\n"
    "CapabilityBoundingSet=\n"
    "AmbientCapabilities=\n"
    "ProtectSystem=strict\n"
    "ProtectHome=yes\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "PrivateMounts=yes\n"
    "ProtectHostname=yes\n"
    "ProtectClock=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
    "RestrictNamespaces=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@privileged @resources\n"
    "SystemCallErrorNumber=EPERM\n"
    "DevicePolicy=closed\n"
    "KeyringMode=private\n"
    "UMask=0077\n";

// User= takes the name as it stands, so only the portable account name characters pass.
bool IsAccountName(std::string_view name) {
    // An empty name and one starting with '-' are refused; every byte must be an ASCII letter,
    // digit, '_', '-' or '.'.
    if (name.empty() || name.front() == '-') {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

}  // namespace

// a%b"c becomes "a%%b\"c". With expandsVariables, $HOME becomes "$$HOME"; without it, it stays
// "$HOME". Bytes of 128 and above pass unchanged.
std::optional<std::string> QuoteUnitWord(std::string_view text, bool expandsVariables) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return std::nullopt;
        }
        if (c == '\\' || c == '"') {
            quoted += '\\';
        } else if (c == '%' || (c == '$' && expandsVariables)) {
            quoted += c;
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> ServiceUnitText(const ServiceDefinition& definition) {
    // A line break in a one-line field would end the setting and start a new line of the unit.
    const auto plain = [](std::string_view text) {
        return text.find_first_of("\n\r") == std::string_view::npos;
    };
    if (!plain(definition.description) || !plain(definition.displayName) ||
        !IsAccountName(definition.account) ||
        definition.stateDirectory.find_first_of(" \t\n\r\"\\%$") != std::string::npos) {
        return std::nullopt;
    }
    // ExecStart expands variables, so "$" is doubled; a relative executable is refused.
    const auto exec = QuoteUnitWord(definition.executable.string(), true);
    if (!exec || !definition.executable.is_absolute()) {
        return std::nullopt;
    }
    std::string text;
    text += "# " + definition.displayName + "\n";
    text += "[Unit]\n";
    text += "Description=" + definition.description + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "ExecStart=" + *exec + "\n";
    text += "User=" + definition.account + "\n";
    for (const auto& [name, value] : definition.environment) {
        // Here "$" is not doubled; name A with value x%y gives Environment="A=x%%y". An empty name
        // or one containing "=" would set a different variable.
        const auto assignment = QuoteUnitWord(name + "=" + value, false);
        if (!assignment || name.empty() || name.find('=') != std::string::npos) {
            return std::nullopt;
        }
        text += "Environment=" + *assignment + "\n";
    }
    if (!definition.stateDirectory.empty()) {
        text += "StateDirectory=" + definition.stateDirectory + "\n";
        text += "StateDirectoryMode=0700\n";
    }
    for (const auto& path : definition.writablePaths) {
        const auto word = QuoteUnitWord(path.string(), false);
        if (!word || !path.is_absolute()) {
            return std::nullopt;
        }
        text += "ReadWritePaths=" + *word + "\n";
    }
    // The sandbox settings follow the lines that belong to this service.
    text += kSandbox;
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

}  // namespace pellan
