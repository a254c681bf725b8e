/*
 * Exercises the file provider plugin slot by slot inside a fresh EngineFolders tree for each test.
 * A provider needs a path, plain or under the data or program directory, before any file call.
 * Open in read or write mode must come before Read, Write, Seek and Close. OpenReplacement writes
 * a side copy that CommitReplacement swaps in whole and that Close or destruction discards. The
 * tests fix the status mapping: misuse and unusable input give GeneralFailure, refusals from the
 * operating system give StorageIoFailed. They also cover locks between open providers, symbolic
 * links, the 260-unit path limit and 32-bit sizes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"
#include "engine/plugins/filesystem/FileSystemProvider.h"
#include "tests/engine/plugins/filesystem/EngineFolders.h"

namespace pellan {
namespace {

namespace fs = std::filesystem;
using test::EngineFolders;
using test::FolderEntries;
using test::PermissionBits;
using test::ReadWholeFile;
using test::WriteWholeFile;

constexpr std::uint32_t kRead = FileSystemProvider::kModeRead;
constexpr std::uint32_t kWrite = FileSystemProvider::kModeWrite;

// A null result fails the test but is still returned to the caller.
FileSystemProviderPtr NewFile() {
    FileSystemProviderPtr file(CreateFileSystemProvider());
    EXPECT_NE(file, nullptr);
    return file;
}

// Runs one slot and hands back the status it reported.
template <typename Slot, typename... Args>
EngineStatus Call(FileSystemProvider& file, Slot slot, Args... args) {
    // Each slot writes its status through its first parameter, and 0xDEAD shows a slot that never
    // wrote it. The arguments follow the status, so Call(f, &F::Read, std::uint32_t{5}, buf) runs
    // f.Read(status, 5, buf).
    EngineStatus status = 0xDEAD;
    (file.*slot)(status, args...);
    return status;
}

EngineStatus WriteText(FileSystemProvider& file, std::string_view text) {
    // Write takes a byte count and a pointer; the text's length is narrowed to 32 bits.
    EngineStatus status = kSuccess;
    file.Write(status, static_cast<std::uint32_t>(text.size()),
               reinterpret_cast<const std::uint8_t*>(text.data()));
    return status;
}

class FileSystemProviderTest : public ::testing::Test {
  protected:
    // A file object with its path set to data/<dir>/<name> and the folder made.
    FileSystemProviderPtr InData(const char* dir, const char* name) {
        // "." as the folder puts the file straight into the base directory; CreateDirectory then
        // makes the named folder under the base.
        FileSystemProviderPtr file = NewFile();
        EXPECT_EQ(Call(*file, &FileSystemProvider::SetPathInDataDir, dir, name), kSuccess);
        EXPECT_EQ(Call(*file, &FileSystemProvider::CreateDirectory), kSuccess);
        return file;
    }

    FileSystemProviderPtr InProgram(const char* dir, const char* name) {
        FileSystemProviderPtr file = NewFile();
        EXPECT_EQ(Call(*file, &FileSystemProvider::SetPathInProgramDir, dir, name), kSuccess);
        EXPECT_EQ(Call(*file, &FileSystemProvider::CreateDirectory), kSuccess);
        return file;
    }

    // Built before each test body runs, so the directory settings are in place before any provider
    // resolves a path.
    EngineFolders folders_;
};

TEST_F(FileSystemProviderTest, WritesAndReadsBackUnderTheDataDirectory) {
    // Eleven bytes are written; seeking to 6 leaves "world", the last five.
    FileSystemProviderPtr file = InData("token", "a.bin");
    ASSERT_EQ(Call(*file, &FileSystemProvider::Open, kWrite), kSuccess);
    ASSERT_EQ(WriteText(*file, "hello world"), kSuccess);
    ASSERT_EQ(Call(*file, &FileSystemProvider::Close), kSuccess);

    EXPECT_EQ(Call(*file, &FileSystemProvider::Exists), kSuccess);
    std::uint32_t size = 0;
    EXPECT_EQ(Call(*file, &FileSystemProvider::GetSize, &size), kSuccess);
    EXPECT_EQ(size, 11u);

    ASSERT_EQ(Call(*file, &FileSystemProvider::Open, kRead), kSuccess);
    ASSERT_EQ(Call(*file, &FileSystemProvider::Seek, std::uint64_t{6}), kSuccess);
    std::string word(5, '\0');
    EXPECT_EQ(Call(*file, &FileSystemProvider::Read, std::uint32_t{5},
                   reinterpret_cast<std::uint8_t*>(word.data())),
              kSuccess);
    EXPECT_EQ(word, "world");
    // Nothing is left to read: a short read is a failure, not a partial success.
    std::uint8_t more = 0;
    // A one-byte read at the end of the file fails with StorageIoFailed.
    EXPECT_EQ(Call(*file, &FileSystemProvider::Read, std::uint32_t{1}, &more),
              status::StorageIoFailed);
    EXPECT_EQ(Call(*file, &FileSystemProvider::Close), kSuccess);

    const fs::path path = folders_.data() / "token" / "a.bin";
    EXPECT_EQ(ReadWholeFile(path), "hello world");
    // New files are owner-only (0600), and the folder made by CreateDirectory is 0700.
    EXPECT_EQ(PermissionBits(path), 0600u);
    EXPECT_EQ(PermissionBits(path.parent_path()), 0700u);

    EXPECT_EQ(Call(*file, &FileSystemProvider::Delete), kSuccess);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileSystemProviderTest, WritingEmptiesAnExistingFileFirst) {
    // The old text is 22 bytes and the new one 3, so the check shows that opening for write
    // truncates.
    WriteWholeFile(folders_.program() / "notes.txt", "a much longer old text");
    FileSystemProviderPtr file = InProgram(".", "notes.txt");
    ASSERT_EQ(Call(*file, &FileSystemProvider::Open, kWrite), kSuccess);
    ASSERT_EQ(WriteText(*file, "new"), kSuccess);
    ASSERT_EQ(Call(*file, &FileSystemProvider::Close), kSuccess);
    EXPECT_EQ(ReadWholeFile(folders_.program() / "notes.txt"), "new");
}

TEST_F(FileSystemProviderTest, MisuseIsGeneralFailure) {
    WriteWholeFile(folders_.data() / "present", "x");
    std::uint8_t byte = 0;
    std::uint32_t size = 0;
    struct Case {
        const char* name;
        std::function<EngineStatus(FileSystemProvider&)> run;
        EngineStatus expected;
    };
    using F = FileSystemProvider;
    // Each case runs on its own fresh provider, so "without a path" and "no file open" hold from
    // the start; cases that need a path set it to the existing "present" file first. A name that
    // is not UTF-8 counts as misuse, not as a storage failure.
    const Case cases[] = {
        {"open without a path", [](F& f) { return Call(f, &F::Open, kRead); },
         status::GeneralFailure},
        {"exists without a path", [](F& f) { return Call(f, &F::Exists); }, status::GeneralFailure},
        {"delete without a path", [](F& f) { return Call(f, &F::Delete); }, status::GeneralFailure},
        {"folder without a path", [](F& f) { return Call(f, &F::CreateDirectory); },
         status::GeneralFailure},
        {"size without a path", [&](F& f) { return Call(f, &F::GetSize, &size); },
         status::GeneralFailure},
        {"replacement without a path", [](F& f) { return Call(f, &F::OpenReplacement); },
         status::GeneralFailure},
        {"null folder",
         [](F& f) { return Call(f, &F::SetPathInDataDir, (const char*)nullptr, "n"); },
         status::GeneralFailure},
        {"null name",
         [](F& f) { return Call(f, &F::SetPathInProgramDir, ".", (const char*)nullptr); },
         status::GeneralFailure},
        {"null plain path", [](F& f) { return Call(f, &F::SetPath, (const char*)nullptr, "n"); },
         status::GeneralFailure},
        {"name that is not UTF-8", [](F& f) { return Call(f, &F::SetPathInDataDir, ".", "\xff"); },
         status::GeneralFailure},
        {"read with no file open", [&](F& f) { return Call(f, &F::Read, std::uint32_t{1}, &byte); },
         status::GeneralFailure},
        {"write with no file open",
         [&](F& f) { return Call(f, &F::Write, std::uint32_t{1}, (const std::uint8_t*)&byte); },
         status::GeneralFailure},
        {"seek with no file open", [](F& f) { return Call(f, &F::Seek, std::uint64_t{0}); },
         status::GeneralFailure},
        {"close with no file open", [](F& f) { return Call(f, &F::Close); },
         status::GeneralFailure},
        {"commit with no replacement", [](F& f) { return Call(f, &F::CommitReplacement); },
         status::GeneralFailure},
        {"unknown open mode",
         [](F& f) {
             Call(f, &F::SetPathInDataDir, ".", "present");
             // A mode other than kRead and kWrite is refused as misuse.
             return Call(f, &F::Open, std::uint32_t{2});
         },
         status::GeneralFailure},
        {"second open",
         [](F& f) {
             Call(f, &F::SetPathInDataDir, ".", "present");
             Call(f, &F::Open, kRead);
             // A second Open on a provider already holding a file is misuse, as is a second Close.
             return Call(f, &F::Open, kRead);
         },
         status::GeneralFailure},
        {"close twice",
         [](F& f) {
             Call(f, &F::SetPathInDataDir, ".", "present");
             Call(f, &F::Open, kRead);
             Call(f, &F::Close);
             return Call(f, &F::Close);
         },
         status::GeneralFailure},
        {"size into null",
         [](F& f) {
             Call(f, &F::SetPathInDataDir, ".", "present");
             // A null output pointer for the size is refused even though the file exists.
             return Call(f, &F::GetSize, (std::uint32_t*)nullptr);
         },
         status::GeneralFailure},
        {"slot 13", [](F& f) { return Call(f, &F::Reserved); }, status::NotImplemented},
    };
    for (const Case& c : cases) {
        FileSystemProviderPtr file = NewFile();
        EXPECT_EQ(c.run(*file), c.expected) << c.name;
    }
}

TEST_F(FileSystemProviderTest, UnusableBaseSettingIsGeneralFailure) {
    // Three bytes cannot be whole UTF-16 units, so the data directory setting is unusable. Setting
    // the path fails and leaves no path, which Exists then reports as GeneralFailure.
    const std::uint8_t odd[] = {'/', 0, 't'};
    ASSERT_EQ(Engine().settings.Set(setting::DataDirectory, odd, sizeof odd), kSuccess);
    FileSystemProviderPtr file = NewFile();
    EXPECT_EQ(Call(*file, &FileSystemProvider::SetPathInDataDir, "token", "a"),
              status::GeneralFailure);
    EXPECT_EQ(Call(*file, &FileSystemProvider::Exists), status::GeneralFailure);
}

TEST_F(FileSystemProviderTest, OperatingSystemRefusalsAreStorageIoFailed) {
    WriteWholeFile(folders_.data() / "plainfile", "x");
    std::uint32_t size = 0;
    // CreateDirectory on "." succeeds because the folder already exists, so only the file is
    // missing here.
    FileSystemProviderPtr missing = InData(".", "missing");
    EXPECT_EQ(Call(*missing, &FileSystemProvider::Open, kRead), status::StorageIoFailed);
    EXPECT_EQ(Call(*missing, &FileSystemProvider::Exists), status::StorageIoFailed);
    EXPECT_EQ(Call(*missing, &FileSystemProvider::Delete), status::StorageIoFailed);
    EXPECT_EQ(Call(*missing, &FileSystemProvider::GetSize, &size), status::StorageIoFailed);

    FileSystemProviderPtr deep = NewFile();
    // CreateDirectory makes one level only: with "no" absent, "no/such" fails, and so does opening
    // a file inside it for writing.
    ASSERT_EQ(Call(*deep, &FileSystemProvider::SetPathInDataDir, "no/such", "n"), kSuccess);
    EXPECT_EQ(Call(*deep, &FileSystemProvider::CreateDirectory), status::StorageIoFailed);
    EXPECT_EQ(Call(*deep, &FileSystemProvider::Open, kWrite), status::StorageIoFailed);

    FileSystemProviderPtr occupied = NewFile();
    // A regular file standing where the folder should be also gives StorageIoFailed.
    ASSERT_EQ(Call(*occupied, &FileSystemProvider::SetPathInDataDir, "plainfile", "n"), kSuccess);
    EXPECT_EQ(Call(*occupied, &FileSystemProvider::CreateDirectory), status::StorageIoFailed);
}

TEST_F(FileSystemProviderTest, HeldFileRefusesAnotherOpen) {
    WriteWholeFile(folders_.data() / "held", "keep me");
    WriteWholeFile(folders_.program() / "held", "keep me");
    struct Case {
        bool inProgram;
        std::uint32_t firstMode;
        std::uint32_t secondMode;
        EngineStatus expected;
    };
    // In the data directory a second open of a held file is refused whatever the modes. In the
    // program directory two readers may share, but a reader and a writer are refused in either
    // order.
    const Case cases[] = {
        {false, kRead, kRead, status::StorageIoFailed},
        {false, kRead, kWrite, status::StorageIoFailed},
        {false, kWrite, kRead, status::StorageIoFailed},
        {false, kWrite, kWrite, status::StorageIoFailed},
        {true, kRead, kRead, kSuccess},  // readers share files of the program directory
        {true, kRead, kWrite, status::StorageIoFailed},
        {true, kWrite, kRead, status::StorageIoFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.inProgram << " modes " << c.firstMode
                                        << "," << c.secondMode);
        // Both providers are destroyed at the end of each iteration, before the next pair opens
        // the same file.
        FileSystemProviderPtr first = c.inProgram ? InProgram(".", "held") : InData(".", "held");
        FileSystemProviderPtr second = c.inProgram ? InProgram(".", "held") : InData(".", "held");
        ASSERT_EQ(Call(*first, &FileSystemProvider::Open, c.firstMode), kSuccess);
        // Opening for write empties the file, so the first writer puts the same text back; the
        // read-back after the second open then shows whether the refused open truncated it.
        if (c.firstMode == kWrite) {
            ASSERT_EQ(WriteText(*first, "keep me"), kSuccess);
        }
        EXPECT_EQ(Call(*second, &FileSystemProvider::Open, c.secondMode), c.expected);
        // A refused writer must not have emptied the file on its way to the lock.
        EXPECT_EQ(ReadWholeFile((c.inProgram ? folders_.program() : folders_.data()) / "held"),
                  "keep me");
    }
}

TEST_F(FileSystemProviderTest, SymbolicLinksUnderTheDataDirectoryAreNotFollowed) {
    const fs::path outside = folders_.root() / "outside";
    WriteWholeFile(outside, "not yours");
    fs::create_directory(folders_.data() / "token");
    // The link stands where the provider's file would be and points at a 9-byte file outside the
    // data directory.
    fs::create_symlink(outside, folders_.data() / "token" / "a.bin");

    FileSystemProviderPtr file = InData("token", "a.bin");
    EXPECT_EQ(Call(*file, &FileSystemProvider::Exists), kSuccess);  // the link itself is there
    // Opening through the link is refused in both modes, so nothing reaches the target; its
    // content is checked afterwards.
    EXPECT_EQ(Call(*file, &FileSystemProvider::Open, kRead), status::StorageIoFailed);
    EXPECT_EQ(Call(*file, &FileSystemProvider::Open, kWrite), status::StorageIoFailed);
    std::uint32_t size = 0;
    EXPECT_EQ(Call(*file, &FileSystemProvider::GetSize, &size), kSuccess);
    EXPECT_NE(size, 9u);  // the link's own size, not its target's
    EXPECT_EQ(ReadWholeFile(outside), "not yours");

    // A linked folder does not count as the folder either.
    fs::create_directory(folders_.root() / "elsewhere");
    // A directory link standing in place of the folder makes CreateDirectory fail rather than
    // accept it.
    fs::create_directory_symlink(folders_.root() / "elsewhere", folders_.data() / "storage");
    FileSystemProviderPtr linkedFolder = NewFile();
    ASSERT_EQ(Call(*linkedFolder, &FileSystemProvider::SetPathInDataDir, "storage", "x"), kSuccess);
    EXPECT_EQ(Call(*linkedFolder, &FileSystemProvider::CreateDirectory), status::StorageIoFailed);

    // The program directory is the installation's own; links there are followed.
    fs::create_symlink(outside, folders_.program() / "linked");
    FileSystemProviderPtr program = InProgram(".", "linked");
    // In the program directory the same kind of link opens.
    EXPECT_EQ(Call(*program, &FileSystemProvider::Open, kRead), kSuccess);
}

// Counts in UTF-16 characters: "€" is one (three UTF-8 bytes), "😀" two (four UTF-8 bytes).
std::string NameOfUnits(std::size_t units) {
    // One emoji gives two units and each "€" adds one, so any count of at least 2 comes out exact.
    // NameOfUnits(5) is the emoji plus three "€": 5 UTF-16 units but 13 UTF-8 bytes. Because bytes
    // and units differ this much, the boundary falls at 260 only if the provider counts UTF-16
    // units.
    std::string name = "😀";
    for (std::size_t i = 2; i < units; ++i) {
        name += "€";
    }
    return name;
}

TEST_F(FileSystemProviderTest, PathsHoldAtMost260CharactersWithTheTerminator) {
    using F = FileSystemProvider;
    struct Case {
        const char* name;
        void (F::*slot)(EngineStatus&, const char*, const char*);
        std::string base;
    };
    // Every case passes root as the folder, so the full path is base, root, "/" and name. The
    // sizes here are byte counts, which equal UTF-16 units when the temporary path is ASCII.
    const std::string root = folders_.root().string();
    const Case cases[] = {
        {"plain", &F::SetPath, ""},
        {"data", &F::SetPathInDataDir, folders_.data().string() + "/"},
        {"program", &F::SetPathInProgramDir, folders_.program().string() + "/"},
    };
    for (const Case& c : cases) {
        // base + root + "/" + name + terminator == 260
        const std::size_t units = 260 - 1 - c.base.size() - root.size() - 1;
        for (const auto& [extra, expected] :
             {std::pair{0, kSuccess}, std::pair{1, status::GeneralFailure}}) {
            FileSystemProviderPtr file = NewFile();
            const std::string name = NameOfUnits(units + extra);
            // After an accepted path, Exists reports something other than GeneralFailure, because
            // the file is merely absent.
            EXPECT_EQ(Call(*file, c.slot, root.c_str(), name.c_str()), expected)
                << c.name << " +" << extra;
            // A refused path leaves no earlier one behind to act on.
            EXPECT_EQ(Call(*file, &F::Exists) == status::GeneralFailure, extra == 1) << c.name;
        }
    }
}

TEST_F(FileSystemProviderTest, SizesThatDoNotFit32BitsFail) {
    struct Case {
        std::uint64_t size;
        EngineStatus expected;
    };
    // 0xFFFFFFFE is the largest size accepted, and the all-ones 32-bit value is itself refused.
    // 0x100000005 would read as 5 if it were cut to 32 bits.
    const Case cases[] = {
        {0, kSuccess},
        {0xFFFFFFFEull, kSuccess},
        {0xFFFFFFFFull, status::StorageIoFailed},
        {0x100000005ull, status::StorageIoFailed},  // must not read as 5
    };
    for (const Case& c : cases) {
        // resize_file makes sparse files, so these sizes need little disk; removing the file at
        // the end lets each case start from empty.
        const fs::path path = folders_.data() / "sparse";
        WriteWholeFile(path, "");
        fs::resize_file(path, c.size);
        FileSystemProviderPtr file = InData(".", "sparse");
        // Preset so that a slot writing nothing would be visible, but the size is compared only on
        // success.
        std::uint32_t size = 12345;
        EXPECT_EQ(Call(*file, &FileSystemProvider::GetSize, &size), c.expected) << c.size;
        if (c.expected == kSuccess) {
            EXPECT_EQ(size, c.size);
        }
        fs::remove(path);
    }
}

// Each test starts with data/storage/item holding "old contents".
class ReplacementTest : public FileSystemProviderTest {
  protected:
    void SetUp() override {
        fs::create_directory(folder_);
        WriteWholeFile(folder_ / "item", "old contents");
    }

    // The listing must be exactly {"item"}, so any side file left behind by a replacement fails
    // the check.
    void ExpectOnlyTheItem(const std::string& contents) {
        EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"item"});
        EXPECT_EQ(ReadWholeFile(folder_ / "item"), contents);
    }

    // folders_ can be used here because base-class members are built before derived ones.
    fs::path folder_ = folders_.data() / "storage";
};

TEST_F(ReplacementTest, CommitReplacesTheFileWhole) {
    FileSystemProviderPtr file = InData("storage", "item");
    ASSERT_EQ(Call(*file, &FileSystemProvider::OpenReplacement), kSuccess);
    // Until the commit, the replacement's writes are not visible in the item.
    EXPECT_EQ(ReadWholeFile(folder_ / "item"), "old contents");
    ASSERT_EQ(WriteText(*file, "new"), kSuccess);
    EXPECT_EQ(Call(*file, &FileSystemProvider::CommitReplacement), kSuccess);
    ExpectOnlyTheItem("new");
    // The committed file is 0600, like a freshly written one.
    EXPECT_EQ(PermissionBits(folder_ / "item"), 0600u);
    // The commit closed the file.
    EXPECT_EQ(Call(*file, &FileSystemProvider::Close), status::GeneralFailure);
}

TEST_F(ReplacementTest, CommitCreatesAMissingFile) {
    // With no item present, committing creates it.
    fs::remove(folder_ / "item");
    FileSystemProviderPtr file = InData("storage", "item");
    ASSERT_EQ(Call(*file, &FileSystemProvider::OpenReplacement), kSuccess);
    ASSERT_EQ(WriteText(*file, "first"), kSuccess);
    EXPECT_EQ(Call(*file, &FileSystemProvider::CommitReplacement), kSuccess);
    ExpectOnlyTheItem("first");
}

TEST_F(ReplacementTest, AbandonedReplacementLeavesTheFileAndNoTrace) {
    {
        // This block abandons the replacement by Close and the next by destroying the provider at
        // the end of the block; both must leave the old content and no extra entry.
        FileSystemProviderPtr closed = InData("storage", "item");
        ASSERT_EQ(Call(*closed, &FileSystemProvider::OpenReplacement), kSuccess);
        ASSERT_EQ(WriteText(*closed, "half"), kSuccess);
        EXPECT_EQ(Call(*closed, &FileSystemProvider::Close), kSuccess);
        ExpectOnlyTheItem("old contents");
    }
    {
        FileSystemProviderPtr dropped = InData("storage", "item");
        ASSERT_EQ(Call(*dropped, &FileSystemProvider::OpenReplacement), kSuccess);
        ASSERT_EQ(WriteText(*dropped, "half"), kSuccess);
    }
    ExpectOnlyTheItem("old contents");
}

TEST_F(ReplacementTest, CommitIsRefusedWhileTheFileIsHeld) {
    FileSystemProviderPtr holder = InData("storage", "item");
    // A reader holding the item in the data directory makes the commit fail; the item keeps its
    // old contents and no side file remains.
    ASSERT_EQ(Call(*holder, &FileSystemProvider::Open, kRead), kSuccess);

    FileSystemProviderPtr file = InData("storage", "item");
    ASSERT_EQ(Call(*file, &FileSystemProvider::OpenReplacement), kSuccess);
    ASSERT_EQ(WriteText(*file, "new"), kSuccess);
    EXPECT_EQ(Call(*file, &FileSystemProvider::CommitReplacement), status::StorageIoFailed);
    ExpectOnlyTheItem("old contents");
}

}  // namespace
}  // namespace pellan
