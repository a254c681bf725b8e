/*
 * Tests the per-user data folder lookup and private-directory creation. LocalAppDataFolder takes
 * LOCALAPPDATA, then XDG_DATA_HOME, then HOME with .local/share appended, skipping variables that
 * are unset or empty. It gives nullopt when none of them has a value. CreatePrivateDirectory makes
 * one 0700 directory, accepts one that already exists, and fails when the parent is missing or the
 * path is a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/UserFolders.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/platform/TempFolder.h"

namespace pellan {
namespace {

TEST(LocalAppDataFolder, TakesTheFirstVariableWithAValue) {
    struct Case {
        const char* localAppData;  // null: unset
        const char* xdgDataHome;
        const char* home;
        std::optional<std::string> expected;
    };
    // An empty variable counts as unset: LOCALAPPDATA "" with XDG_DATA_HOME /x gives /x. With only
    // HOME set to /home/u, the result is /home/u/.local/share. Relative values are returned as
    // given.
    const Case cases[] = {
        {"/var/lib/quolm", "/x", "/home/u", "/var/lib/quolm"},
        {"./var/data", nullptr, nullptr, "./var/data"},
        {nullptr, "/x", "/home/u", "/x"},
        {"", "/x", "/home/u", "/x"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share"},
        {"", "", "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, nullptr, std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh ScopedEnvironment per case puts back all three variables before the next case
        // starts.
        testing::ScopedEnvironment environment;
        const auto apply = [&environment](const char* name, const char* value) {
            if (value) {
                environment.Set(name, value);
            } else {
                environment.Unset(name);
            }
        };
        apply("LOCALAPPDATA", c.localAppData);
        apply("XDG_DATA_HOME", c.xdgDataHome);
        apply("HOME", c.home);
        EXPECT_EQ(LocalAppDataFolder(), c.expected)
            << (c.localAppData ? c.localAppData : "(unset)") << " "
            << (c.xdgDataHome ? c.xdgDataHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(CreatePrivateDirectory, CreatesOnlyTheLastLevel) {
    testing::TempFolder folder;
    const std::filesystem::path directory = folder.path() / "Pellan";
    ASSERT_TRUE(CreatePrivateDirectory(directory));
    struct stat status {};
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    EXPECT_TRUE(CreatePrivateDirectory(directory)) << "an existing directory is found again";
    // Intermediate folders are not created, so a missing parent means failure.
    EXPECT_FALSE(CreatePrivateDirectory(folder.path() / "missing" / "Pellan"));

    testing::WriteFile(folder.path() / "file", "x");
    // A plain file at the path is not accepted as the directory.
    EXPECT_FALSE(CreatePrivateDirectory(folder.path() / "file"));
}

}  // namespace
}  // namespace pellan
