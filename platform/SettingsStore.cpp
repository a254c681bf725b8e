/*
 * Keeps named text and number settings in one JSON file, which is parsed afresh on every call.
 * Readers parse the file without locking and rely on writers replacing it by rename, so they see
 * either the old or the new content. Every change goes through Update: it takes the process mutex
 * and then an flock on the lock file, loads the current tree, lets a callback edit it, and writes
 * it back through a temporary file. Key paths and value names match without ASCII case and keep
 * the spelling they already have in the file.
 */
#include "platform/SettingsStore.h"

#include <fcntl.h>
#include <jansson.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace pellan {
namespace {

// Lets a unique_ptr drop the one jansson reference it holds.
struct JsonRelease {
    void operator()(json_t* value) const noexcept { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonRelease>;

// json_dumps returns text allocated with malloc, so it is released with free.
struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};
using DumpedText = std::unique_ptr<char, FreeText>;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // fd_ is cleared before closing, so the destructor never closes the number twice. The result
    // is true when nothing was open or close succeeded, which lets ReplaceFile count a failing
    // close as a failed write.
    bool Close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

  private:
    int fd_;
};

constexpr const char* kDefaultPath = "/etc/quolm/registry.json";
constexpr mode_t kFolderMode = 0700;

// Writers in this process; other processes are kept out by the lock file.
std::mutex g_writeMutex;

// Only A to Z are folded, so "Key\Path" equals "KEY\path", while bytes of 128 and above must match
// exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The member's name as spelled in the object, or null.
const char* FindMemberName(json_t* object, std::string_view name) {
    const char* key = nullptr;
    json_t* value = nullptr;
    // When two members differ only in case, the first one the iteration reaches wins. The returned
    // key belongs to the object and is valid only while that member exists.
    json_object_foreach(object, key, value) {
        if (EqualsIgnoringAsciiCase(key, name)) {
            return key;
        }
    }
    return nullptr;
}

json_t* FindMember(json_t* object, std::string_view name) {
    const char* spelled = FindMemberName(object, name);
    return spelled != nullptr ? json_object_get(object, spelled) : nullptr;
}

enum class LoadResult { Loaded, Missing, Unusable };

// ENOENT from open becomes Missing, which writers treat as an empty store. Any other open error, a
// parse error or a top level that is not an object becomes Unusable, with root left empty.
LoadResult Load(const std::filesystem::path& file, JsonPtr& root) {
    FileDescriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Unusable;
    }
    json_error_t error;
    root.reset(json_loadfd(fd.get(), 0, &error));
    if (root == nullptr || !json_is_object(root.get())) {
        root.reset();
        return LoadResult::Unusable;
    }
    return LoadResult::Loaded;
}

// The result is borrowed from root, which the caller must keep alive while using it. A missing or
// unusable file, a missing key or a key that is not an object all give null.
json_t* FindValue(const std::filesystem::path& file, JsonPtr& root, std::string_view key,
                  std::string_view name) {
    if (Load(file, root) != LoadResult::Loaded) {
        return nullptr;
    }
    json_t* values = FindMember(root.get(), key);
    return json_is_object(values) ? FindMember(values, name) : nullptr;
}

// Creates the missing folders of the path, each 0700.
bool EnsureFolder(const std::filesystem::path& folder) {
    // An empty folder means the file lies in the working directory.
    if (folder.empty()) {
        return true;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    // Parents are created first; the parent_path() != folder test stops the recursion at "/",
    // whose parent is itself.
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !EnsureFolder(folder.parent_path())) {
        return false;
    }
    // EEXIST covers another process creating the folder between the stat and the mkdir.
    return mkdir(folder.c_str(), kFolderMode) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Syncing the folder makes the rename itself durable, not only the file's data.
bool SyncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && fsync(fd.get()) == 0;
}

// Writes the text to a new file next to the store and renames it over the store.
bool ReplaceFile(const std::filesystem::path& file, std::string_view text) {
    // For "/etc/app/registry.json" the temporary is "/etc/app/.registry.json.XXXXXX", with the X's
    // filled in by mkostemp. Staying in the same folder keeps the rename on one filesystem.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::string name = ".";
    name += file.filename().string();
    name += ".XXXXXX";
    std::string temporary = (folder / name).string();
    FileDescriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    // mkostemp already creates the file 0600; fchmod states the mode whatever the umask.
    const bool written = fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), text) &&
                         fsync(fd.get()) == 0 && fd.Close();
    // Any failure up to and including the rename removes the temporary and leaves the store as it
    // was.
    if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename has already happened here, so false from this sync can come with the new content
    // in place.
    return SyncFolder(folder);
}

// Runs a read-modify-write of the store under both locks. The change returns false to leave the
// file as it is.
bool Update(const std::filesystem::path& file, const std::function<bool(json_t* root)>& change) {
    // The flock is held through load, change and replace, and it ends when lockFile closes on
    // return. So each writer loads the result of the one before it.
    std::lock_guard lock(g_writeMutex);
    if (!EnsureFolder(file.parent_path())) {
        return false;
    }
    const std::filesystem::path lockPath = file.string() + ".lock";
    FileDescriptor lockFile(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lockFile.valid()) {
        return false;
    }
    int locked;
    do {
        locked = flock(lockFile.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return false;
    }

    JsonPtr root;
    // A missing store starts as an empty object. An unusable one ends the write with false, so its
    // content is never overwritten.
    switch (Load(file, root)) {
        case LoadResult::Loaded:
            break;
        case LoadResult::Missing:
            root.reset(json_object());
            if (root == nullptr) {
                return false;
            }
            break;
        case LoadResult::Unusable:
            return false;
    }
    if (!change(root.get())) {
        return false;
    }
    DumpedText text(json_dumps(root.get(), JSON_INDENT(2)));
    return text != nullptr && ReplaceFile(file, text.get());
}

// Key and value names reach jansson as C strings, where a NUL would cut them short.
bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool WriteValue(const std::filesystem::path& file, std::string_view key, std::string_view name,
                JsonPtr value) {
    // value is null when jansson could not build it, for example from text that is not UTF-8.
    if (value == nullptr || HasNul(key) || HasNul(name)) {
        return false;
    }
    return Update(file, [&](json_t* root) {
        json_t* values = FindMember(root, key);
        if (values == nullptr) {
            JsonPtr created(json_object());
            if (created == nullptr ||
                json_object_set(root, std::string(key).c_str(), created.get()) != 0) {
                return false;
            }
            values = created.get();
        } else if (!json_is_object(values)) {
            return false;
        }
        const char* spelled = FindMemberName(values, name);
        const std::string newName(name);
        // An existing value name keeps its spelling; a new one is stored as given.
        return json_object_set(values, spelled != nullptr ? spelled : newName.c_str(),
                               value.get()) == 0;
    });
}

}  // namespace

std::filesystem::path SettingsStore::DefaultPath() {
    const char* redirected = std::getenv("QUOLM_REGISTRY");
    // An empty variable counts as unset.
    return redirected != nullptr && *redirected != '\0' ? redirected : kDefaultPath;
}

std::optional<std::string> SettingsStore::ReadText(std::string_view key,
                                                   std::string_view name) const {
    JsonPtr root;
    json_t* value = FindValue(file_, root, key, name);
    if (!json_is_string(value)) {
        return std::nullopt;
    }
    // The length-based copy keeps any NUL that a stored string holds.
    return std::string(json_string_value(value), json_string_length(value));
}

std::optional<std::uint32_t> SettingsStore::ReadNumber(std::string_view key,
                                                       std::string_view name) const {
    JsonPtr root;
    json_t* value = FindValue(file_, root, key, name);
    if (!json_is_integer(value)) {
        return std::nullopt;
    }
    const json_int_t number = json_integer_value(value);
    // Only 0 to 4294967295 fit the result; -1 or 4294967296 in the file read as absent.
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

bool SettingsStore::WriteText(std::string_view key, std::string_view name, std::string_view value) {
    if (HasNul(value)) {
        return false;
    }
    // json_stringn refuses text that is not UTF-8.
    return WriteValue(file_, key, name, JsonPtr(json_stringn(value.data(), value.size())));
}

bool SettingsStore::WriteNumber(std::string_view key, std::string_view name, std::uint32_t value) {
    return WriteValue(file_, key, name, JsonPtr(json_integer(value)));
}

// With the file missing, Update starts from an empty object and the change finds no key. It
// returns false, so nothing is written and the result is false.
bool SettingsStore::DeleteValue(std::string_view key, std::string_view name) {
    return Update(file_, [&](json_t* root) {
        json_t* values = FindMember(root, key);
        const char* spelled = json_is_object(values) ? FindMemberName(values, name) : nullptr;
        return spelled != nullptr && json_object_del(values, spelled) == 0;
    });
}

}  // namespace pellan
