#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/TextConversion.h"
#include "engine/plugins/storage/StorageFactory.h"
#include "engine/plugins/storage/StorageFormat.h"
#include "tests/engine/plugins/filesystem/EngineFolders.h"

namespace pellan {
namespace {

namespace fs = std::filesystem;
using test::EngineFolders;
using test::FolderEntries;
using test::PermissionBits;
using test::ReadWholeFile;
using test::WriteWholeFile;

std::u16string Repeat(std::u16string_view unit, std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

std::string LittleEndian(std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    }
    return bytes;
}

class StorageProviderTest : public ::testing::Test {
  protected:
    StorageProviderPtr Make(std::u16string_view id, EngineStatus& status) {
        StorageProvider* storage = nullptr;
        const std::u16string terminated(id);
        factory_->CreateStorage(status, terminated.c_str(), &storage);
        return StorageProviderPtr(storage);
    }

    StorageProviderPtr Make(std::u16string_view id) {
        EngineStatus status = 0xDEAD;
        StorageProviderPtr storage = Make(id, status);
        EXPECT_EQ(status, kSuccess);
        EXPECT_NE(storage, nullptr);
        return storage;
    }

    EngineStatus Write(std::u16string_view id, std::string_view data) {
        EngineStatus status = 0xDEAD;
        Make(id)->Write(status, reinterpret_cast<const std::uint8_t*>(data.data()),
                        static_cast<std::uint32_t>(data.size()));
        return status;
    }

    // Sizes the item, then reads that many bytes, as the engine does.
    EngineStatus Read(std::u16string_view id, std::string* data = nullptr) {
        StorageProviderPtr storage = Make(id);
        EngineStatus status = 0xDEAD;
        std::uint32_t size = 0;
        storage->GetSize(status, &size);
        if (IsError(status)) {
            return status;
        }
        std::string bytes(size, '\0');
        storage->Read(status, reinterpret_cast<std::uint8_t*>(bytes.data()), size);
        if (data != nullptr) {
            *data = bytes;
        }
        return status;
    }

    EngineStatus ReadExactly(std::u16string_view id, std::uint32_t len) {
        std::string bytes(len, '\0');
        EngineStatus status = 0xDEAD;
        Make(id)->Read(status, reinterpret_cast<std::uint8_t*>(bytes.data()), len);
        return status;
    }

    EngineStatus Delete(std::u16string_view id) {
        EngineStatus status = 0xDEAD;
        Make(id)->Delete(status);
        return status;
    }

    fs::path Folder() const { return folders_.data() / kStorageFolder; }

    // The item's file, named from an independent SHA-256.
    fs::path ItemPath(std::u16string_view id) const {
        const std::string utf8 = Utf16ToUtf8(id).value();
        std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        EXPECT_EQ(
            EVP_Digest(utf8.data(), utf8.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
        digest.resize(length);
        return Folder() / StorageFileName(digest);
    }

    EngineFolders folders_;
    std::unique_ptr<StorageFactory> factory_ = CreateStorageFactory();
};

TEST(StorageFileName, WritesEachByteLowNibbleFirst) {
    const std::uint8_t single[] = {0x3A};
    EXPECT_EQ(StorageFileName(single), "A3");
    // SHA-256("abc") = BA7816BF 8F01CFEA ... 61F20015AD
    const std::uint8_t abc[] = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40,
                                0xDE, 0x5D, 0xAE, 0x22, 0x23, 0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17,
                                0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
    EXPECT_EQ(StorageFileName(abc),
              "AB8761FBF810FCAE141404EDD5EA22320B30163A6971A7C94B01FF162F0051DA");
}

TEST_F(StorageProviderTest, FactoryIsTheStorageKind) {
    ASSERT_NE(factory_, nullptr);
    EXPECT_EQ(factory_->GetKind(), ProviderKind::StorageFactory);
    EngineStatus status = 0xDEAD;
    factory_->Prepare(status);
    EXPECT_EQ(status, kSuccess);
}

TEST_F(StorageProviderTest, ItemIsNamedByItsDigestAndLaidOutWithHeaderAndId) {
    const std::string data("sealed\0blob", 11);
    ASSERT_EQ(Write(u"abc", data), kSuccess);

    const fs::path item =
        Folder() / "AB8761FBF810FCAE141404EDD5EA22320B30163A6971A7C94B01FF162F0051DA";
    EXPECT_EQ(ReadWholeFile(item), "STORAGE_" + LittleEndian(1) + LittleEndian(0) +
                                       LittleEndian(24) + LittleEndian(28) +
                                       std::string("abc\0", 4) + data);
    EXPECT_EQ(PermissionBits(item), 0600u);
    EXPECT_EQ(PermissionBits(Folder()), 0700u);
    EXPECT_EQ(FolderEntries(Folder()).size(), 1u);
}

TEST_F(StorageProviderTest, RoundTripAndShorterRewrite) {
    const std::string first(5000, 'x');
    ASSERT_EQ(Write(u"session-1", first), kSuccess);
    std::string back;
    ASSERT_EQ(Read(u"session-1", &back), kSuccess);
    EXPECT_EQ(back, first);

    ASSERT_EQ(Write(u"session-1", "short"), kSuccess);
    ASSERT_EQ(Read(u"session-1", &back), kSuccess);
    EXPECT_EQ(back, "short");
    EXPECT_EQ(fs::file_size(ItemPath(u"session-1")), 24u + 10u + 5u);
    // Asking for more than is stored fails rather than returning a part.
    EXPECT_EQ(ReadExactly(u"session-1", 6), status::StorageIoFailed);

    EXPECT_EQ(Delete(u"session-1"), kSuccess);
    EXPECT_FALSE(fs::exists(ItemPath(u"session-1")));
    EXPECT_EQ(Read(u"session-1"), status::StorageIoFailed);
}

TEST_F(StorageProviderTest, IdNeverWrittenIsStorageIoFailed) {
    std::uint32_t size = 0;
    EngineStatus status = 0xDEAD;
    Make(u"nobody")->GetSize(status, &size);
    EXPECT_EQ(status, status::StorageIoFailed);
    EXPECT_EQ(ReadExactly(u"nobody", 4), status::StorageIoFailed);
    EXPECT_EQ(Delete(u"nobody"), status::StorageIoFailed);
}

TEST_F(StorageProviderTest, IdLimits) {
    const char16_t unpaired[] = {u'a', 0xD800, u'b', 0};
    struct Case {
        const char* name;
        std::u16string id;
        EngineStatus expected;
    };
    const Case cases[] = {
        {"1062 ASCII characters", Repeat(u"a", 1062), kSuccess},
        {"1063 characters", Repeat(u"a", 1063), status::StringTooLong},
        {"empty", u"", status::InvalidStorageId},
        {"1062 bytes of UTF-8", Repeat(u"é", 531), kSuccess},
        {"1062 characters needing 2124 bytes", Repeat(u"é", 1062), status::InvalidStorageId},
        {"1063 bytes of UTF-8", Repeat(u"é", 531) + u"a", status::InvalidStorageId},
        {"unpaired surrogate", unpaired, status::OutOfMemory},
    };
    for (const Case& c : cases) {
        EngineStatus status = 0xDEAD;
        StorageProviderPtr storage = Make(c.id, status);
        EXPECT_EQ(status, c.expected) << c.name;
        EXPECT_EQ(storage == nullptr, c.expected != kSuccess) << c.name;
        if (c.expected == kSuccess) {
            EXPECT_EQ(Write(c.id, c.name), kSuccess) << c.name;
            std::string back;
            EXPECT_EQ(Read(c.id, &back), kSuccess) << c.name;
            EXPECT_EQ(back, c.name);
        }
    }

    StorageProvider* storage = reinterpret_cast<StorageProvider*>(0x1);
    EngineStatus status = 0xDEAD;
    factory_->CreateStorage(status, nullptr, &storage);
    EXPECT_EQ(status, status::NullArgument);
    EXPECT_EQ(storage, nullptr);
    factory_->CreateStorage(status, u"abc", nullptr);
    EXPECT_EQ(status, status::NullArgument);
}

TEST_F(StorageProviderTest, FileOfAnotherIdIsRefused) {
    ASSERT_EQ(Write(u"alpha", "alpha's value"), kSuccess);
    ASSERT_EQ(Write(u"bravo", "bravo's value"), kSuccess);
    const std::string alphaFile = ReadWholeFile(ItemPath(u"alpha"));

    struct Case {
        std::u16string id;
        EngineStatus expected;
    };
    const Case cases[] = {
        {u"bravo", status::StorageIdMismatch},  // same length, other bytes
        {u"charlie", status::StorageIoFailed},  // other length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.id).value());
        WriteWholeFile(ItemPath(c.id), alphaFile);
        EXPECT_EQ(Read(c.id), c.expected);
        EXPECT_EQ(ReadExactly(c.id, 13), c.expected);
        EXPECT_EQ(Write(c.id, "overwrite"), c.expected);
        EXPECT_EQ(ReadWholeFile(ItemPath(c.id)), alphaFile);
    }
    std::string back;
    EXPECT_EQ(Read(u"alpha", &back), kSuccess);
    EXPECT_EQ(back, "alpha's value");
}

TEST_F(StorageProviderTest, DamagedHeaderIsStorageIoFailedButCanBeDeleted) {
    const std::string id = "item";
    const std::string good = "STORAGE_" + LittleEndian(1) + LittleEndian(0) + LittleEndian(24) +
                             LittleEndian(29) + id + std::string(1, '\0') + "value";
    const auto with = [&](std::size_t at, std::uint32_t value) {
        std::string damaged = good;
        damaged.replace(at, 4, LittleEndian(value));
        return damaged;
    };
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"truncated inside the header", good.substr(0, 10)},
        {"truncated inside the id", good.substr(0, 26)},
        {"bad magic", "STORAGE-" + good.substr(8)},
        {"version 2", with(8, 2)},
        {"header size 23", with(16, 23)},
        {"data offset at the header's end", with(20, 24)},
        {"data offset past any id", with(20, 24 + 1064)},
        {"data offset past the file", with(20, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(Folder());
        WriteWholeFile(ItemPath(u"item"), c.file);
        EXPECT_EQ(Read(u"item"), status::StorageIoFailed);
        EXPECT_EQ(ReadExactly(u"item", 5), status::StorageIoFailed);
        EXPECT_EQ(Write(u"item", "new"), status::StorageIoFailed);
        EXPECT_EQ(ReadWholeFile(ItemPath(u"item")), c.file);
        EXPECT_EQ(Delete(u"item"), kSuccess);
    }
    // The well-formed original reads back, so the cases above fail for their damage alone.
    WriteWholeFile(ItemPath(u"item"), good);
    std::string back;
    EXPECT_EQ(Read(u"item", &back), kSuccess);
    EXPECT_EQ(back, "value");
}

TEST_F(StorageProviderTest, EmptyFileHoldsNoItemAndIsReplaced) {
    fs::create_directories(Folder());
    WriteWholeFile(ItemPath(u"empty"), "");
    std::uint32_t size = 0;
    EngineStatus status = 0xDEAD;
    Make(u"empty")->GetSize(status, &size);
    EXPECT_EQ(status, status::GeneralFailure);
    EXPECT_EQ(Write(u"empty", "filled"), kSuccess);
    std::string back;
    EXPECT_EQ(Read(u"empty", &back), kSuccess);
    EXPECT_EQ(back, "filled");
}

TEST_F(StorageProviderTest, MisuseIsGeneralFailureAndCreatesNothing) {
    StorageProviderPtr storage = Make(u"abc");
    const std::uint8_t byte = 1;
    std::uint8_t out = 0;
    EngineStatus status = 0xDEAD;
    storage->Write(status, &byte, 0);
    EXPECT_EQ(status, status::GeneralFailure);
    storage->Write(status, nullptr, 1);
    EXPECT_EQ(status, status::GeneralFailure);
    storage->Read(status, &out, 0);
    EXPECT_EQ(status, status::GeneralFailure);
    storage->Read(status, nullptr, 1);
    EXPECT_EQ(status, status::GeneralFailure);
    storage->GetSize(status, nullptr);
    EXPECT_EQ(status, status::GeneralFailure);
    EXPECT_FALSE(fs::exists(Folder()));
}

// Writes past the limit fail with EFBIG as on a full disk, for root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(StorageProviderTest, FailedRewriteKeepsThePreviousItemAndLeavesNoTrace) {
    ASSERT_EQ(Write(u"kept", "previous value"), kSuccess);
    const std::string large(64 * 1024, 'n');
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(Write(u"kept", large), status::StorageIoFailed);
        EXPECT_EQ(Write(u"fresh", large), status::StorageIoFailed);
    }
    std::string back;
    EXPECT_EQ(Read(u"kept", &back), kSuccess);
    EXPECT_EQ(back, "previous value");
    EXPECT_EQ(Read(u"fresh"), status::StorageIoFailed);
    EXPECT_EQ(FolderEntries(Folder()), std::vector<std::string>{ItemPath(u"kept").filename()});
}

TEST_F(StorageProviderTest, PlantedLinkIsNotFollowed) {
    const fs::path outside = folders_.root() / "outside";
    WriteWholeFile(outside, "someone else's file");
    fs::create_directories(Folder());
    fs::create_symlink(outside, ItemPath(u"abc"));

    EXPECT_TRUE(IsError(Write(u"abc", "value")));
    EXPECT_TRUE(IsError(Read(u"abc")));
    EXPECT_TRUE(IsError(ReadExactly(u"abc", 5)));
    EXPECT_EQ(ReadWholeFile(outside), "someone else's file");
    EXPECT_TRUE(fs::is_symlink(ItemPath(u"abc")));
}

}  // namespace
}  // namespace pellan
