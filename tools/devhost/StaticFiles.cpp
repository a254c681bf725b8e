/*
 * Maps a request path to a file directly inside one folder and reads it whole. ResolveStaticFile
 * checks the name and the file's type without following links, and picks a content type from the
 * suffix. ReadStaticFile then opens the path again, refuses a link and checks once more that it is
 * a regular file.
 */
#include "tools/devhost/StaticFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/UniqueFd.h"

namespace pellan::devhost {

namespace {

constexpr std::string_view kDemoPage = "index.html";
constexpr std::size_t kMaxNameLength = 128;

// Checked in order and case-sensitive, and the first matching suffix wins. For example,
// "app.min.js" gets text/javascript, while "INDEX.HTML" and "README" fall through to
// application/octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
}};

bool IsServableName(std::string_view name) {
    // No "/" passes the character check, so a name cannot reach a subfolder. The leading-dot rule
    // shuts out ".", ".." and hidden files.
    return !name.empty() && name.size() <= kMaxNameLength && name.front() != '.' &&
           std::ranges::all_of(name, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
           });
}

std::string_view ContentTypeFor(std::string_view name) {
    for (const auto& [suffix, type] : kContentTypes) {
        if (name.ends_with(suffix)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<StaticFile> ResolveStaticFile(const std::filesystem::path& folder,
                                            std::string_view requestPath) {
    if (!requestPath.starts_with('/')) {
        return std::nullopt;
    }
    std::string_view name = requestPath.substr(1);
    if (name.empty()) {
        name = kDemoPage;
    }
    if (!IsServableName(name)) {
        return std::nullopt;
    }
    std::filesystem::path path = folder / name;
    std::error_code error;
    // symlink_status reports a link as a link rather than as its target, so a link is refused. The
    // error_code form turns a missing file into a plain nullopt instead of an exception.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        return std::nullopt;
    }
    return StaticFile{.path = std::move(path), .contentType = ContentTypeFor(name)};
}

std::optional<std::string> ReadStaticFile(const std::filesystem::path& path) {
    // O_NOFOLLOW: the file may have been swapped for a link since it was resolved.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // The size comes from fstat on the descriptor already opened. An empty file skips the loop and
    // yields an empty string.
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(file.get(), content.data() + done, content.size() - done);
        // A zero read means the file ended before its stat size, so a file that shrank meanwhile
        // is refused rather than returned short.
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return content;
}

}  // namespace pellan::devhost
