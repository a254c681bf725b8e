/*
 * Tests the file-backed settings store, which holds texts or unsigned numbers under a
 * backslash-separated key path and a value name in one JSON file. The tests cover missing files,
 * values shared across store objects, case-insensitive paths and names, refusal to touch
 * unreadable files, and values of the wrong type. They also cover texts JSON cannot hold, file and
 * folder permissions, writes from two processes and the default path taken from the environment.
 * Each fixture test gets its own temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/SettingsStore.h"
#include "tests/platform/TempFolder.h"

namespace pellan {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The doubled backslashes are C++ escapes, so the key path itself contains single backslashes.
constexpr const char* kObx = "Software\\Quolm\\OBX";

class SettingsStoreTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return folder_.path() / "registry.json"; }
    // Each call builds a new store object on the same file, so a read after a write checks what
    // actually reached the file.
    SettingsStore Store() const { return SettingsStore(File()); }

    TempFolder folder_;
};

TEST_F(SettingsStoreTest, MissingFileOrFolderReadsAsEmpty) {
    EXPECT_EQ(Store().ReadText(kObx, "CsEndpoint"), std::nullopt);
    EXPECT_EQ(SettingsStore(folder_.path() / "no" / "such.json").ReadNumber(kObx, "x"),
              std::nullopt);
    // Deleting from a missing file reports false, because nothing was removed.
    EXPECT_FALSE(Store().DeleteValue(kObx, "CsEndpoint"));
}

TEST_F(SettingsStoreTest, ValuesSurviveInTheFile) {
    SettingsStore writer = Store();
    // The path contains non-ASCII UTF-8 bytes, which must survive the round trip unchanged.
    ASSERT_TRUE(writer.WriteText(kObx, "CsEndpoint", "/run/obx/\xC3\xA9.sock"));
    ASSERT_TRUE(writer.WriteNumber("Software\\Quolm\\OBXDev", "DisableCsAsServiceCheck", 1));
    // 0xFFFFFFFF and 0 test both ends of the number range. The later test shows that 4294967296 no
    // longer reads back as a number.
    ASSERT_TRUE(writer.WriteNumber("SOFTWARE\\Quolm\\Pellan", "BaseSecretSeed", 0xFFFFFFFF));
    ASSERT_TRUE(writer.WriteNumber("SOFTWARE\\Quolm\\Pellan", "BaseSecretMultiplier", 0));
    ASSERT_TRUE(writer.WriteText(kObx, "Empty", ""));

    const SettingsStore reader = Store();
    EXPECT_EQ(reader.ReadText(kObx, "CsEndpoint"), "/run/obx/\xC3\xA9.sock");
    EXPECT_EQ(reader.ReadNumber("Software\\Quolm\\OBXDev", "DisableCsAsServiceCheck"), 1u);
    EXPECT_EQ(reader.ReadNumber("SOFTWARE\\Quolm\\Pellan", "BaseSecretSeed"), 0xFFFFFFFFu);
    EXPECT_EQ(reader.ReadNumber("SOFTWARE\\Quolm\\Pellan", "BaseSecretMultiplier"), 0u);
    EXPECT_EQ(reader.ReadText(kObx, "Empty"), "");

    ASSERT_TRUE(writer.WriteText(kObx, "CsEndpoint", "/run/other.sock"));
    // The reader was made before this write and still sees the new value, so reads go to the file
    // each time rather than to a copy taken when the store was made.
    EXPECT_EQ(reader.ReadText(kObx, "CsEndpoint"), "/run/other.sock");
    ASSERT_TRUE(writer.DeleteValue(kObx, "CsEndpoint"));
    EXPECT_EQ(reader.ReadText(kObx, "CsEndpoint"), std::nullopt);
    EXPECT_EQ(reader.ReadText(kObx, "Empty"), "") << "deleting one value keeps the others";
}

TEST_F(SettingsStoreTest, KeyPathsAndValueNamesIgnoreCase) {
    SettingsStore store = Store();
    ASSERT_TRUE(store.WriteText("Software\\Quolm\\OBX", "CsEndpoint", "first"));
    EXPECT_EQ(store.ReadText("SOFTWARE\\QUOLM\\obx", "csendpoint"), "first");
    // Another spelling updates the same value instead of adding a second one.
    ASSERT_TRUE(store.WriteText("software\\quolm\\OBX", "CSENDPOINT", "second"));
    EXPECT_EQ(store.ReadText("Software\\Quolm\\OBX", "CsEndpoint"), "second");
    // The file must not contain the second spelling. JSON writes each backslash as two characters,
    // hence the four in this C++ literal.
    EXPECT_EQ(ReadFile(File()).find("software\\\\quolm"), std::string::npos);
    EXPECT_EQ(ReadFile(File()).find("CSENDPOINT"), std::string::npos);
    EXPECT_TRUE(store.DeleteValue("SOFTWARE\\QUOLM\\OBX", "csEndPoint"));
    EXPECT_EQ(store.ReadText(kObx, "CsEndpoint"), std::nullopt);
}

TEST_F(SettingsStoreTest, UnusableFileReadsAsAbsentAndIsNeverOverwritten) {
    // Each content is unusable for a different reason: empty, not JSON, cut off, an array at the
    // top, a bare string at the top, and invalid UTF-8 bytes before an object.
    const char* contents[] = {
        "",
        "not json",
        "{\"Software\\\\Quolm\\\\OBX\": {\"CsEndpoint\": \"/run/x\"",  // cut off
        "[{\"CsEndpoint\": \"/run/x\"}]",
        "\"Software\\\\Quolm\\\\OBX\"",
        "\xFF\xFE{}",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        WriteFile(File(), content);
        SettingsStore store = Store();
        EXPECT_EQ(store.ReadText(kObx, "CsEndpoint"), std::nullopt);
        EXPECT_EQ(store.ReadNumber(kObx, "CsEndpoint"), std::nullopt);
        EXPECT_FALSE(store.WriteText(kObx, "CsEndpoint", "/run/y"));
        EXPECT_FALSE(store.DeleteValue(kObx, "CsEndpoint"));
        // After the refused write and delete, the file is still byte-for-byte the same, so a
        // broken file is never replaced by a fresh one.
        EXPECT_EQ(ReadFile(File()), content);
    }
}

TEST_F(SettingsStoreTest, ValuesOfTheOtherTypeReadAsAbsent) {
    // Only a JSON string reads as text, and only a non-negative integer that fits in 32 bits reads
    // as a number. Negative values, 4294967296, 1.0, booleans, null, objects and arrays all read
    // as absent under both types.
    WriteFile(File(), R"({
        "K": {"text": "12", "number": 12, "negative": -1, "big": 4294967296, "real": 1.0,
              "bool": true, "null": null, "object": {}, "array": ["a"]},
        "NotAKey": 5
    })");
    const SettingsStore store = Store();
    EXPECT_EQ(store.ReadText("K", "text"), "12");
    EXPECT_EQ(store.ReadNumber("K", "text"), std::nullopt);
    EXPECT_EQ(store.ReadNumber("K", "number"), 12u);
    EXPECT_EQ(store.ReadText("K", "number"), std::nullopt);
    for (const char* name : {"negative", "big", "real", "bool", "null", "object", "array"}) {
        EXPECT_EQ(store.ReadNumber("K", name), std::nullopt) << name;
        EXPECT_EQ(store.ReadText("K", name), std::nullopt) << name;
    }
    EXPECT_EQ(store.ReadNumber("NotAKey", "x"), std::nullopt);

    // A key path that is not an object is not replaced by a write; the rest stays writable.
    SettingsStore writer = Store();
    // The write fails rather than replace a value that is not an object, while writes under other
    // key paths still succeed.
    EXPECT_FALSE(writer.WriteNumber("NotAKey", "x", 1));
    EXPECT_TRUE(writer.WriteNumber("K", "number", 13));
    // store was made before writer changed the value, yet it reads 13.
    EXPECT_EQ(store.ReadNumber("K", "number"), 13u);
    EXPECT_EQ(store.ReadText("K", "text"), "12");
}

TEST_F(SettingsStoreTest, RefusesTextsTheFileCannotHold) {
    SettingsStore store = Store();
    // An embedded zero byte in the value, the name or the key path is refused, and so is an
    // invalid UTF-8 sequence. No file is created by any of these attempts.
    EXPECT_FALSE(store.WriteText(kObx, "Name", std::string_view("a\0b", 3)));
    EXPECT_FALSE(store.WriteText(kObx, std::string_view("N\0x", 3), "v"));
    EXPECT_FALSE(store.WriteText(std::string_view("K\0x", 3), "N", "v"));
    EXPECT_FALSE(store.WriteText(kObx, "Name", "\xC0\xAF"));
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(SettingsStoreTest, CreatesPrivateFolderAndFileAndLeavesNoTemporaryFiles) {
    const std::filesystem::path file = folder_.path() / "etc" / "quolm" / "registry.json";
    SettingsStore store(file);
    // A umask of 0 makes the modes checked below depend only on what the store itself requests,
    // not on a mask that could narrow them.
    const mode_t oldMask = umask(0);
    const bool written = store.WriteText(kObx, "CsEndpoint", "/run/x") &&
                         store.WriteNumber(kObx, "Other", 7) && store.DeleteValue(kObx, "Other");
    umask(oldMask);
    ASSERT_TRUE(written);

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The file must be 0600, and both folders it created must be 0700.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(file.parent_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        names.insert(entry.path().filename().string());
    }
    // Only the file and its lock file may remain after three writes; no temporary file may be left
    // behind.
    EXPECT_EQ(names, (std::set<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(SettingsStoreTest, WritersInTwoProcessesKeepEachOthersValues) {
    constexpr int kValues = 40;
    // After the fork, both processes run the same loop on the same file, using the distinct name
    // prefixes child and parent.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    const char* who = child == 0 ? "child" : "parent";
    SettingsStore store = Store();
    bool allWritten = true;
    for (int i = 0; i < kValues; ++i) {
        allWritten &= store.WriteNumber(kObx, who + std::to_string(i), i);
    }
    if (child == 0) {
        // The child must leave here, because returning would let it run the remaining tests as a
        // second copy. _exit skips atexit handlers and static destructors.
        _exit(allWritten ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child's exit code tells the parent whether all of the child's writes succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(allWritten);
    for (int i = 0; i < kValues; ++i) {
        EXPECT_EQ(store.ReadNumber(kObx, "child" + std::to_string(i)), unsigned(i));
        EXPECT_EQ(store.ReadNumber(kObx, "parent" + std::to_string(i)), unsigned(i));
    }
}

TEST(SettingsStoreDefaultPathTest, FollowsTheEnvironment) {
    // Only EXPECT is used below, so the restore at the end always runs. A variable that was unset
    // before is left unset afterwards.
    const char* saved = std::getenv("QUOLM_REGISTRY");
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("QUOLM_REGISTRY", "./var/registry.json", 1);
    EXPECT_EQ(SettingsStore::DefaultPath(), "./var/registry.json");
    EXPECT_EQ(SettingsStore().file(), "./var/registry.json");
    // An empty value falls back to the built-in default, the same as an unset variable.
    setenv("QUOLM_REGISTRY", "", 1);
    EXPECT_EQ(SettingsStore::DefaultPath(), "/etc/quolm/registry.json");
    unsetenv("QUOLM_REGISTRY");
    EXPECT_EQ(SettingsStore::DefaultPath(), "/etc/quolm/registry.json");
    if (saved != nullptr) {
        setenv("QUOLM_REGISTRY", savedValue.c_str(), 1);
    }
}

}  // namespace
}  // namespace pellan
