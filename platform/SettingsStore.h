#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellan {

// The machine's settings store: one JSON file whose top-level members are key paths
// ("Software\\Quolm\\OBX"), each an object of value names to values: a JSON string for a text
// value, a JSON integer for a 32-bit number. Key paths and value names compare without regard
// to ASCII case. A missing file is an empty store; a file that is not a JSON object, or a value
// of the other type, reads as absent.
//
// Writes replace the file atomically (a 0600 temporary file in the same folder, fsync, rename,
// fsync of the folder) while holding an flock on "<file>.lock", so that writers in other
// processes do not lose each other's updates; writers in this process are serialised as well.
// A write never replaces a file that cannot be parsed: the unreadable content is left for an
// administrator rather than silently discarded.
class SettingsStore {
  public:
    // $QUOLM_REGISTRY when set and not empty, otherwise /etc/quolm/registry.json.
    static std::filesystem::path DefaultPath();

    SettingsStore() : SettingsStore(DefaultPath()) {}
    explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<std::string> ReadText(std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> ReadNumber(std::string_view key, std::string_view name) const;

    // False when the file could not be read, parsed or replaced, or a text contains a NUL or is
    // not UTF-8. The folder is created (0700) when missing.
    bool WriteText(std::string_view key, std::string_view name, std::string_view value);
    bool WriteNumber(std::string_view key, std::string_view name, std::uint32_t value);
    // False also when there is no such value.
    bool DeleteValue(std::string_view key, std::string_view name);

    const std::filesystem::path& file() const noexcept { return file_; }

  private:
    std::filesystem::path file_;
};

}  // namespace pellan
