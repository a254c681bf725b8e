/*
 * Installs, enables, stops, queries and removes a service as a systemd unit in one unit folder.
 * Create writes the unit file without replacing an existing one and links it from
 * multi-user.target.wants, removing the file again if the link fails; Delete removes both. Calls
 * to systemd run /usr/bin/systemctl through RunSystemctl and happen only when the installer was
 * told the manager runs; the file work does not need it. The int results are errno values, with 0
 * for success.
 */
#include "platform/SystemdUnitInstaller.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/ServiceStatus.h"
#include "platform/SystemdUnitFile.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace pellan {
namespace {

// An absolute path, so that root never runs whatever a search path offers under that name.
constexpr const char* kSystemctl = "/usr/bin/systemctl";
// Links in this subfolder make systemd start a unit with the multi-user target.
constexpr const char* kWantsFolder = "multi-user.target.wants";

// Returns 0 or the errno of the failed write; short writes resume after the bytes already taken.
int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Writes the file under a temporary name and links it into place, so that an existing unit is
// never replaced and a reader never sees half a unit.
int CreateFileOnce(const std::filesystem::path& file, std::string_view text) {
    // The temporary lies in the unit folder so that link can put it in place, and the leading dot
    // hides it.
    std::string temporary = (file.parent_path() / ".pellan-unit-XXXXXX").string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return errno;
    }
    // mkostemp creates the file 0600; 0644 lets accounts other than the owner read the unit.
    int error = ::fchmod(fd.get(), 0644) == 0 ? WriteAll(fd.get(), text) : errno;
    if (error == 0 && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    // link fails with EEXIST when a unit of that name exists, so such a unit keeps its content.
    if (error == 0 && ::link(temporary.c_str(), file.c_str()) != 0) {
        error = errno;
    }
    ::unlink(temporary.c_str());
    // The temporary name has gone by now in every case; on success the unit's name keeps the data.
    return error;
}

int Enable(const std::filesystem::path& unitFile, const std::filesystem::path& link) {
    if (::mkdir(link.parent_path().c_str(), 0755) != 0 && errno != EEXIST) {
        return errno;
    }
    // A link left from an earlier installation points where this one does.
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    // The link points at the unit path built from folder_, so it is absolute only when the folder
    // is.
    return ::symlink(unitFile.c_str(), link.c_str()) == 0 ? 0 : errno;
}

std::string UnitName(std::string_view name) {
    return std::string(name) + ".service";
}

}  // namespace

SystemdUnitInstaller::SystemdUnitInstaller(std::filesystem::path unitFolder, bool managerRunning)
    : folder_(std::move(unitFolder)), managerRunning_(managerRunning) {}

bool SystemdUnitInstaller::SystemdRuns() {
    // sd_booted is positive only on a system booted with systemd; 0 and negative errors both give
    // false.
    return sd_booted() > 0;
}

std::filesystem::path SystemdUnitInstaller::UnitFile(std::string_view name) const {
    return folder_ / UnitName(name);
}

std::filesystem::path SystemdUnitInstaller::EnableLink(std::string_view name) const {
    return folder_ / kWantsFolder / UnitName(name);
}

int SystemdUnitInstaller::Open(bool create) {
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0) {
        return errno;
    }
    if (!S_ISDIR(info.st_mode)) {
        return ENOTDIR;
    }
    // Creating needs write and search permission on the folder, other use only search.
    return ::access(folder_.c_str(), create ? (W_OK | X_OK) : X_OK) == 0 ? 0 : errno;
}

int SystemdUnitInstaller::Create(const ServiceDefinition& definition) {
    const std::optional<std::string> text = ServiceUnitText(definition);
    // The name becomes a file name, so "/", "\" and spaces are refused. For "svc" the unit is
    // <folder>/svc.service and the link <folder>/multi-user.target.wants/svc.service.
    if (!text || definition.name.empty() ||
        definition.name.find_first_of("/\\ ") != std::string::npos) {
        return EINVAL;
    }
    const std::filesystem::path unit = UnitFile(definition.name);
    if (const int error = CreateFileOnce(unit, *text); error != 0) {
        return error;
    }
    if (const int error = Enable(unit, EnableLink(definition.name)); error != 0) {
        // A unit that would not start with the machine is not what was asked for.
        ::unlink(unit.c_str());
        return error;
    }
    if (managerRunning_) {
        // The reload's result is ignored; the unit is installed either way.
        RunSystemctl({"daemon-reload"});
    }
    return 0;
}

int SystemdUnitInstaller::OpenService(std::string_view name) {
    struct stat info {};
    // lstat does not follow links, so a unit name that is a symlink gives EINVAL.
    if (::lstat(UnitFile(name).c_str(), &info) != 0) {
        return errno;
    }
    return S_ISREG(info.st_mode) ? 0 : EINVAL;
}

bool SystemdUnitInstaller::Stop(std::string_view name) {
    // A unit that is not active, or a systemctl that fails to run, gives false without a stop
    // request.
    if (!managerRunning_ || RunSystemctl({"is-active", "--quiet", UnitName(name)}) != 0) {
        return false;
    }
    // Without --no-block systemctl would wait for the whole stop, and the caller's progress
    // poll would never see it pending.
    return RunSystemctl({"stop", "--no-block", UnitName(name)}) == 0;
}

std::optional<std::uint32_t> SystemdUnitInstaller::QueryState(std::string_view name) {
    if (!managerRunning_) {
        return std::nullopt;
    }
    std::string output;
    if (RunSystemctl({"show", "--property=ActiveState", "--value", UnitName(name)}, &output) != 0) {
        return std::nullopt;
    }
    // systemctl prints the value with a trailing newline: "active\n" becomes "active".
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return StateFromActiveState(output);
}

int SystemdUnitInstaller::Delete(std::string_view name) {
    // A missing enable link is no error. A missing unit file is, and gives ENOENT after the link
    // has already gone.
    if (::unlink(EnableLink(name).c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    if (::unlink(UnitFile(name).c_str()) != 0) {
        return errno;
    }
    if (managerRunning_) {
        RunSystemctl({"daemon-reload"});
    }
    return 0;
}

// "reloading" counts as running and "failed" as stopped; any other text, including an empty one,
// gives nothing.
std::optional<std::uint32_t> StateFromActiveState(std::string_view activeState) {
    if (activeState == "active" || activeState == "reloading") {
        return service_state::Running;
    }
    if (activeState == "activating") {
        return service_state::StartPending;
    }
    if (activeState == "deactivating") {
        return service_state::StopPending;
    }
    if (activeState == "inactive" || activeState == "failed") {
        return service_state::Stopped;
    }
    return std::nullopt;
}

int RunSystemctl(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<char*> argv;
    std::string program = kSystemctl;
    argv.push_back(program.data());
    // posix_spawn takes non-const char pointers, so the arguments are copied into strings this
    // function owns.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::array<int, 2> pipeFds{-1, -1};
    // Without output the pipe is not made, both ends stay -1, and the child keeps this process's
    // standard output.
    if (output != nullptr && ::pipe2(pipeFds.data(), O_CLOEXEC) != 0) {
        return -1;
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    if (output != nullptr) {
        // dup2 onto standard output clears close-on-exec for that descriptor, so the child keeps
        // it while both pipe descriptors close at exec.
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    }
    pid_t child = -1;
    const int spawned = posix_spawn(&child, kSystemctl, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must not hold the write end while reading, or the read would never see end of
    // file after systemctl exits.
    writeEnd.reset();
    if (spawned != 0) {
        return -1;
    }
    if (output != nullptr) {
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            if (got > 0) {
                output->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // The result is -1 for a failed spawn, pipe, action setup or wait, and for a child ended by a
    // signal; otherwise it is systemctl's exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pellan
