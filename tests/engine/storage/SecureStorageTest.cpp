/*
 * Exercises the engine's secure storage entry points against the shared engine. It covers writing
 * a protected value under a UTF-16 id and storage type, reading it back as a new handle, replacing
 * and deleting items, and the order in which bad arguments are refused. Values come from the
 * NewValue harness. The fixture counts files in the sandbox's storage folder to show when nothing
 * was written, and reads must present the same extra key the value was made with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "tests/engine/harness/NewValue.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/engine/harness/SharedEngineTest.h"

namespace pellan::testing {
namespace {

class SecureStorageTest : public SharedEngineTest {
  protected:
    // Item files the storage folder holds.
    static std::size_t StoredItems() {
        // Items live under the shared sandbox's data directory, so the count includes items
        // written by earlier tests. Callers therefore compare before and after rather than against
        // a fixed number.
        const auto folder = SharedSandbox().dataDirectory() / "storage";
        // With the error_code overload, a missing folder yields the end iterator, so the count is
        // zero instead of an exception.
        std::error_code ignored;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(folder, ignored);
             it != std::filesystem::directory_iterator(); ++it) {
            ++count;
        }
        return count;
    }
};

TEST_F(SecureStorageTest, WrittenValueReadsBackAfterItsObjectIsGone) {
    NewValue value;
    // An arbitrary marker, checked below to come back from storage unchanged.
    value.policy.reserved = 0x4242;
    value.webOwners = R"(["stored.example"])";
    EngineHandle original = 0;
    ASSERT_EQ(value.Create(original), kSuccess);
    ASSERT_EQ(SecureStorageWrite(u"round-trip", 0, original), kSuccess);
    // The original is destroyed before reading, so the read handle can only have been rebuilt from
    // the stored item.
    ASSERT_EQ(SecureDataDestroy(original), kSuccess);

    EngineHandle read = 0;
    ASSERT_EQ(SecureStorageRead(u"round-trip", 0, 0, &read), kSuccess);
    Keep(read);
    std::string plaintext;
    EXPECT_EQ(ReadValue(read, plaintext), kSuccess);
    EXPECT_EQ(plaintext, value.data);
    // The buffer is larger than needed; only the first value.tag.size() bytes are compared.
    std::uint8_t tag[32] = {};
    EXPECT_EQ(SecureDataGetTag(read, sizeof tag, tag), kSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tag), value.tag.size()), value.tag);
    SecureDataPolicy policy{};
    EXPECT_EQ(SecureDataGetPolicy(read, &policy), kSuccess);
    EXPECT_EQ(policy.reserved, 0x4242);
    // Preset to 7 so the check below shows the read wrote zero into the 8-byte buffer rather than
    // leaving it alone.
    std::uint64_t owner = 7;
    EXPECT_EQ(SecureDataGetOwners(read, 8, &owner), kSuccess);
    EXPECT_EQ(owner, 0u);
    std::string webOwners;
    EXPECT_EQ(WebOwnersOf(read, webOwners), kSuccess);
    EXPECT_EQ(webOwners, R"(["stored.example"])");

    // Reading leaves the item; a second read makes another object.
    EngineHandle again = 0;
    ASSERT_EQ(SecureStorageRead(u"round-trip", 0, 0, &again), kSuccess);
    Keep(again);
    EXPECT_NE(again, read);
}

TEST_F(SecureStorageTest, SecondWriteReplacesTheItem) {
    NewValue first;
    first.data = "first";
    NewValue second;
    // The second write replaces the whole item, so the read returns exactly the later text.
    second.data = "second, longer than the first";
    ASSERT_EQ(SecureStorageWrite(u"replaced", 0, Make(first)), kSuccess);
    ASSERT_EQ(SecureStorageWrite(u"replaced", 0, Make(second)), kSuccess);
    EngineHandle read = 0;
    ASSERT_EQ(SecureStorageRead(u"replaced", 0, 0, &read), kSuccess);
    Keep(read);
    std::string plaintext;
    EXPECT_EQ(ReadValue(read, plaintext), kSuccess);
    EXPECT_EQ(plaintext, second.data);
}

TEST_F(SecureStorageTest, NoStoreValueIsNotWritten) {
    const std::size_t before = StoredItems();
    const EngineHandle handle = Make(NewValue{}.WithFlags(policy_flags::kNoStore));
    // A kNoStore value is refused by policy, the folder's item count stays the same, and a later
    // read of the id finds nothing.
    EXPECT_EQ(SecureStorageWrite(u"never-written", 0, handle), status::NotPermittedByPolicy);
    EXPECT_EQ(StoredItems(), before);
    // Preset to a non-zero value so the check shows that a failed read resets the output to 0.
    EngineHandle read = 0xFFFF;
    EXPECT_EQ(SecureStorageRead(u"never-written", 0, 0, &read), status::StorageIoFailed);
    EXPECT_EQ(read, 0u);
}

TEST_F(SecureStorageTest, MissingAndDeletedItemsGiveStorageFailure) {
    EngineHandle read = 0xFFFF;
    EXPECT_EQ(SecureStorageRead(u"never-there", 0, 0, &read), status::StorageIoFailed);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(SecureStorageDelete(u"never-there", 0), status::StorageIoFailed);

    ASSERT_EQ(SecureStorageWrite(u"deleted", 0, Make(NewValue{})), kSuccess);
    EXPECT_EQ(SecureStorageDelete(u"deleted", 0), kSuccess);
    EXPECT_EQ(SecureStorageRead(u"deleted", 0, 0, &read), status::StorageIoFailed);
    // A second delete fails just as deleting an id that never existed does.
    EXPECT_EQ(SecureStorageDelete(u"deleted", 0), status::StorageIoFailed);
}

TEST_F(SecureStorageTest, ArgumentsAreCheckedBeforeAnyItemIsOpened) {
    const EngineHandle live = Make(NewValue{});
    // 1062 UTF-16 units is the longest id accepted; one unit more gives StringTooLong.
    const std::u16string tooLong(1063, u'x');
    const std::u16string longest(1062, u'x');
    EngineHandle out = 0;
    struct Case {
        const char* name;
        std::function<EngineStatus()> call;
        EngineStatus expected;
    };
    // The cases pin the order of checks. A null id gives InvalidStorageId even with type 1. Type 1
    // is refused before a null output, key 77 or value 77 is looked at. A missing output gives
    // NullArgument before any handle is looked up. Handles 0 and 77 name no live value, while key
    // 0 means no extra key.
    const std::vector<Case> cases = {
        {"read, type 1", [&] { return SecureStorageRead(u"id", 1, 0, &out); },
         status::UnsupportedStorageType},
        {"write, type 1", [&] { return SecureStorageWrite(u"id", 1, live); },
         status::UnsupportedStorageType},
        {"delete, type 1", [&] { return SecureStorageDelete(u"id", 1); },
         status::UnsupportedStorageType},
        {"read, type before out and key", [&] { return SecureStorageRead(u"id", 1, 77, nullptr); },
         status::UnsupportedStorageType},
        {"write, type before handle", [&] { return SecureStorageWrite(u"id", 1, 77); },
         status::UnsupportedStorageType},
        {"read, null id", [&] { return SecureStorageRead(nullptr, 1, 0, &out); },
         status::InvalidStorageId},
        {"write, null id", [&] { return SecureStorageWrite(nullptr, 0, live); },
         status::InvalidStorageId},
        {"delete, null id", [&] { return SecureStorageDelete(nullptr, 0); },
         status::InvalidStorageId},
        {"read, empty id", [&] { return SecureStorageRead(u"", 0, 0, &out); },
         status::InvalidStorageId},
        {"write, empty id", [&] { return SecureStorageWrite(u"", 0, live); },
         status::InvalidStorageId},
        {"delete, empty id", [&] { return SecureStorageDelete(u"", 0); }, status::InvalidStorageId},
        {"read, id too long", [&] { return SecureStorageRead(tooLong.c_str(), 0, 0, &out); },
         status::StringTooLong},
        {"write, id too long", [&] { return SecureStorageWrite(tooLong.c_str(), 0, live); },
         status::StringTooLong},
        {"write, longest id", [&] { return SecureStorageWrite(longest.c_str(), 0, live); },
         kSuccess},
        {"read, null out", [&] { return SecureStorageRead(u"id", 0, 0, nullptr); },
         status::NullArgument},
        {"read, unknown key", [&] { return SecureStorageRead(u"id", 0, 77, &out); },
         status::InvalidHandle},
        {"write, unknown value", [&] { return SecureStorageWrite(u"id", 0, 77); },
         status::InvalidHandle},
        {"write, no value", [&] { return SecureStorageWrite(u"id", 0, 0); }, status::InvalidHandle},
    };
    // Each case runs with its name traced, so a failure names the call that returned the wrong
    // status.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
}

TEST_F(SecureStorageTest, ValueWithExtraKeyNeedsTheSameKeyToRead) {
    NewValue value;
    value.extraKey = Make(ExtraKey("storage key"));
    ASSERT_EQ(SecureStorageWrite(u"keyed", 0, Make(value)), kSuccess);

    EngineHandle read = 0xFFFF;
    // Key handle 0 asks for no extra key. Without the key, or with a different one, the item
    // cannot be unsealed and the output is reset to 0.
    EXPECT_EQ(SecureStorageRead(u"keyed", 0, 0, &read), status::InvalidSealedData);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(SecureStorageRead(u"keyed", 0, Make(ExtraKey("wrong key")), &read),
              status::InvalidSealedData);
    // A key built from the same text as the one used at write time unseals the item.
    ASSERT_EQ(SecureStorageRead(u"keyed", 0, Make(ExtraKey("storage key")), &read), kSuccess);
    Keep(read);
    std::string plaintext;
    EXPECT_EQ(ReadValue(read, plaintext), kSuccess);
    EXPECT_EQ(plaintext, value.data);
}

}  // namespace
}  // namespace pellan::testing
