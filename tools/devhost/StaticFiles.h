#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pellan::devhost {

struct StaticFile {
    std::filesystem::path path;
    std::string_view contentType;
};

// The file that answers a request path: "/" is the demo page, "/<name>" a regular file directly
// in the folder. Names are letters, digits, "-", "_" and "." and do not start with "."; nothing
// else is served, so no path leaves the folder, follows a link or lists it.
std::optional<StaticFile> ResolveStaticFile(const std::filesystem::path& folder,
                                            std::string_view requestPath);

// Reads the whole file; nothing when it cannot.
std::optional<std::string> ReadStaticFile(const std::filesystem::path& path);

}  // namespace pellan::devhost
