/*
 * Checks the service's folder lookups against the running test program and a temporary folder.
 * Name lookup is tested on fixed paths; GetProgramDirectory and GetFolderName are checked against
 * the program behind /proc/self/exe. Data-directory creation runs with LOCALAPPDATA pointed at a
 * temporary folder. Reading the machine identifier uses a JSON registry file or a machine-id file,
 * each named by an environment variable. Failure cases fill the output with a known value first
 * and check that it is left as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/frame/TextConversion.h"
#include "frontend/ServiceFolders.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/platform/TempFolder.h"

namespace pellan {
namespace {

std::string Narrow(const std::u16string& text) {
    return Utf16ToUtf8(text).value();
}

TEST(FolderName, IsTheFolderThatDirectlyHoldsTheExecutable) {
    struct Case {
        const char16_t* executable;
        std::optional<std::u16string> folder;
    };
    // A path with no folder above the name yields the default "Pellan". The doubled slash leaves
    // an empty folder component, which gives no name at all.
    const Case cases[] = {
        {u"/pellan", u"Pellan"},
        {u"pellan", u"Pellan"},
        {u"/opt/pellan", u"opt"},
        {u"/opt/quolm/pellan", u"quolm"},
        {u"/usr/lib/quolm/bin/pellan", u"bin"},
        {u"/opt//pellan", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderNameFromExecutablePath(c.executable), c.folder) << Narrow(c.executable);
    }
}

// The running test program stands in for the service: its own file gives the real answers.
TEST(ProcessLookups, DescribeTheRunningProgram) {
    // canonical resolves the /proc/self/exe link to the real file, so the parent compared below is
    // the directory that actually holds the test binary.
    const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe");

    // Starting from a non-empty value shows that a successful call replaces the output.
    std::u16string directory = u"unchanged";
    ASSERT_EQ(GetProgramDirectory(directory), kSuccess);
    EXPECT_EQ(Narrow(directory), executable.parent_path().string());

    std::u16string name;
    ASSERT_EQ(GetFolderName(name), kSuccess);
    EXPECT_EQ(Narrow(name), executable.parent_path().filename().string());
}

class DataDirectory : public ::testing::Test {
  protected:
    // Each test starts with LOCALAPPDATA pointing at its own temporary folder, so directories
    // created here land inside it.
    void SetUp() override { environment_.Set("LOCALAPPDATA", folder_.path().string()); }

    testing::TempFolder folder_;
    testing::ScopedEnvironment environment_;
};

TEST_F(DataDirectory, IsCreatedOnFirstStartAndFoundOnTheNext) {
    const std::filesystem::path expected = folder_.path() / "Pellan";
    // The first pass creates the folder and the second finds it already there. Both must report
    // the same path and leave owner-only read, write and search permission (0700).
    for (int start = 0; start < 2; ++start) {
        std::u16string directory;
        ASSERT_EQ(CreateDataDirectory(u"Pellan", directory), kSuccess) << "start " << start;
        EXPECT_EQ(Narrow(directory), expected.string());
        struct stat status {};
        ASSERT_EQ(stat(expected.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
}

TEST_F(DataDirectory, UsesTheExecutablesFolderName) {
    std::u16string name;
    ASSERT_EQ(GetFolderName(name), kSuccess);
    std::u16string directory;
    ASSERT_EQ(GetDataDirectory(directory), kSuccess);
    // GetDataDirectory joins LOCALAPPDATA with the name GetFolderName reports and, as the next
    // check shows, also creates that folder.
    EXPECT_EQ(Narrow(directory), (folder_.path() / Narrow(name)).string());
    EXPECT_TRUE(std::filesystem::is_directory(Narrow(directory)));
}

TEST_F(DataDirectory, FailsWithoutChangingItsOutput) {
    // base ends in a slash, so padding it with N minus its size letters gives a path of exactly N
    // characters; for a 10-character base, 250 letters make 260.
    const std::string base = folder_.path().string() + "/";
    struct Case {
        const char* what;
        std::string localAppData;
    };
    const Case cases[] = {
        // The variable must fit 259 characters; the 260th is the terminator's place.
        {"260 characters", base + std::string(260 - base.size(), 'a')},
        {"300 characters", base + std::string(300 - base.size(), 'a')},
        {"missing parent", base + "missing"},
        {"not a directory", base + "file"},
    };
    // The regular file must exist before the loop so that the "not a directory" case asks for a
    // folder inside a file. "missing" is never made, which shows that creation does not build
    // absent parents.
    testing::WriteFile(folder_.path() / "file", "x");
    for (const Case& c : cases) {
        environment_.Set("LOCALAPPDATA", c.localAppData);
        std::u16string directory = u"unchanged";
        EXPECT_EQ(CreateDataDirectory(u"Pellan", directory), status::GeneralFailure) << c.what;
        EXPECT_EQ(directory, u"unchanged") << c.what;
    }

    std::u16string directory;
    // At the boundary, 259 characters plus the terminator fit. The directory is made first
    // because, as above, a missing parent fails.
    environment_.Set("LOCALAPPDATA", base + std::string(259 - base.size(), 'a'));
    std::filesystem::create_directory(base + std::string(259 - base.size(), 'a'));
    EXPECT_EQ(CreateDataDirectory(u"Pellan", directory), kSuccess) << "259 characters fit";
}

class MachineGuid : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both sources are read from paths named by these variables, here placed inside the
        // temporary folder.
        environment_.Set("QUOLM_REGISTRY", (folder_.path() / "registry.json").string());
        environment_.Set("QUOLM_MACHINE_ID_FILE", machineIdFile_.string());
    }

    void StoreGuid(const std::string& text) {
        // The doubled backslashes in the raw string are JSON escapes, so the key read back holds
        // single backslashes.
        testing::WriteFile(
            folder_.path() / "registry.json",
            R"({"SOFTWARE\\Microsoft\\Cryptography": {"MachineGuid": ")" + text + R"("}})");
    }

    testing::TempFolder folder_;
    testing::ScopedEnvironment environment_;
    // Declared after folder_ so that folder_ is built before this initializer reads its path.
    std::filesystem::path machineIdFile_ = folder_.path() / "machine-id";
};

TEST_F(MachineGuid, ComesFromTheStoreBeforeTheFile) {
    testing::WriteFile(machineIdFile_, "0123456789abcdef0123456789abcdef\n");
    // With both sources present, the stored value wins and is returned as stored with a NUL added:
    // 36 characters plus 1 make the 37 bytes compared.
    StoreGuid("6C1B7A4E-8D3F-4A2B-9E5C-1F0D2C3B4A59");
    SecureBuffer guid;
    ASSERT_EQ(ReadMachineGuid(guid), kSuccess);
    EXPECT_EQ(guid.view(), std::string_view("6C1B7A4E-8D3F-4A2B-9E5C-1F0D2C3B4A59\0", 37));
}

TEST_F(MachineGuid, ComesFromTheMachineIdFileWithATrailingNul) {
    // The file's 32 hex digits come back lowercased and split 8-4-4-4-12 by hyphens. The newline
    // is dropped and a NUL is added: 32 + 4 + 1 = 37 bytes.
    testing::WriteFile(machineIdFile_, "0123456789ABCDEF0123456789abcdef\n");
    SecureBuffer guid;
    ASSERT_EQ(ReadMachineGuid(guid), kSuccess);
    ASSERT_EQ(guid.size(), 37u);
    EXPECT_EQ(guid.view(), std::string_view("01234567-89ab-cdef-0123-456789abcdef\0", 37));
}

TEST_F(MachineGuid, FailsWithoutAUsableSource) {
    const char* missing = nullptr;
    struct Case {
        const char* what;
        const char* machineId;  // null: no file
        std::string stored;     // empty: no stored value
    };
    const Case cases[] = {
        {"no source", missing, ""},
        {"malformed file", "not a machine id\n", ""},
        // The stored text and its terminator must fit 128 bytes.
        {"stored value of 128 characters", missing, std::string(128, 'a')},
    };
    for (const Case& c : cases) {
        // Both sources are removed each round, so a case sees only what it writes itself.
        std::filesystem::remove(machineIdFile_);
        std::filesystem::remove(folder_.path() / "registry.json");
        if (c.machineId) {
            testing::WriteFile(machineIdFile_, c.machineId);
        }
        if (!c.stored.empty()) {
            StoreGuid(c.stored);
        }
        SecureBuffer guid = SecureBuffer::FromText("unchanged");
        EXPECT_EQ(ReadMachineGuid(guid), status::GeneralFailure) << c.what;
        EXPECT_EQ(guid.TextView(), "unchanged") << c.what;
    }

    // At the boundary, 127 characters plus the NUL fill exactly 128 bytes and succeed, while 128
    // characters failed above.
    StoreGuid(std::string(127, 'a'));
    SecureBuffer guid;
    EXPECT_EQ(ReadMachineGuid(guid), kSuccess) << "127 characters and the NUL fit";
    EXPECT_EQ(guid.size(), 128u);
}

}  // namespace
}  // namespace pellan
