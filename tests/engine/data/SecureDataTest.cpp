/*
 * Exercises the secure-data entry points on an engine shared across tests. It covers creating
 * values through NewValue or the raw create call, reading their parts back, the order in which
 * arguments are checked, refusal of handles that name no value, the policy flags, sealed export
 * and import, and sealing under an extra key. Any refused creation must leave the out handle at 0.
 * Most checks are table-driven, with SCOPED_TRACE naming each case.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Engine.h"
#include "engine/frame/EngineStatus.h"
#include "tests/engine/harness/NewValue.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/engine/harness/SharedEngineTest.h"

namespace pellan::testing {
namespace {

using policy_flags::kNoRead;
using policy_flags::kNoStore;

using SecureDataTest = SharedEngineTest;

TEST_F(SecureDataTest, CreatedValueReadsBackWithEveryPart) {
    NewValue value;
    value.policy.flags = 0x100;  // a bit without meaning here is kept
    value.policy.reserved = 0xBEEF;
    // When read back at the end, the spaces are dropped and the case of each name is kept.
    value.webOwners = R"(["example.com", "Other.org"])";
    const EngineHandle handle = Make(value);

    std::string plaintext;
    EXPECT_EQ(ReadValue(handle, plaintext), kSuccess);
    EXPECT_EQ(plaintext, value.data);

    // The size is fetched first, then a buffer of exactly that size is filled.
    std::uint32_t tagSize = 0;
    ASSERT_EQ(SecureDataGetTagSize(handle, &tagSize), kSuccess);
    std::string tag(tagSize, '\0');
    EXPECT_EQ(SecureDataGetTag(handle, tagSize, reinterpret_cast<std::uint8_t*>(tag.data())),
              kSuccess);
    EXPECT_EQ(tag, value.tag);

    SecureDataPolicy policy{};
    ASSERT_EQ(SecureDataGetPolicy(handle, &policy), kSuccess);
    EXPECT_EQ(policy.flags, 0x100u);
    EXPECT_EQ(policy.reserved, 0xBEEF);
    EXPECT_EQ(policy.appAccessControl, 0);
    EXPECT_EQ(policy.sensitivityLevel, 0u);

    // The default value has one owner, 0, and creator 0, which are the values creation accepts
    // below.
    std::uint32_t count = 0;
    ASSERT_EQ(SecureDataGetOwnersCount(handle, &count), kSuccess);
    EXPECT_EQ(count, 1u);
    std::uint64_t owner = 99;
    EXPECT_EQ(SecureDataGetOwners(handle, sizeof owner, &owner), kSuccess);
    EXPECT_EQ(owner, 0u);
    std::uint64_t creator = 99;
    EXPECT_EQ(SecureDataGetCreator(handle, &creator), kSuccess);
    EXPECT_EQ(creator, 0u);

    std::string webOwners;
    EXPECT_EQ(WebOwnersOf(handle, webOwners), kSuccess);
    EXPECT_EQ(webOwners, R"(["example.com","Other.org"])");
}

TEST_F(SecureDataTest, CreateChecksItsArgumentsInOrder) {
    // Two quotes and two brackets around 4092 characters make 4096, the longest list accepted. One
    // more character, even a space, is refused.
    const std::string longestOwners = "[\"" + std::string(4092, 'a') + "\"]";
    struct Case {
        const char* name;
        std::function<void(NewValue&)> change;
        EngineStatus expected;
    };
    // Each case changes one default of NewValue, or two where it shows which check runs first:
    // data size, then owner count, web owners, creator and extra key. An empty web owners text is
    // InvalidWebOwners, but JSON that is not a list of strings is GeneralFailure.
    const std::vector<Case> cases = {
        {"empty data", [](NewValue& v) { v.data.clear(); }, status::SizeOutOfRange},
        {"empty web owners list", [](NewValue& v) { v.webOwners = "[]"; }, kSuccess},
        {"4096-character web owners", [&](NewValue& v) { v.webOwners = longestOwners; }, kSuccess},
        {"4097-character web owners", [&](NewValue& v) { v.webOwners = longestOwners + " "; },
         status::InvalidWebOwners},
        {"empty web owners", [](NewValue& v) { v.webOwners.clear(); }, status::InvalidWebOwners},
        {"web owners holding a number", [](NewValue& v) { v.webOwners = R"(["a.com", 5])"; },
         status::GeneralFailure},
        {"web owners as an object", [](NewValue& v) { v.webOwners = R"({"a": "b"})"; },
         status::GeneralFailure},
        {"web owners not JSON", [](NewValue& v) { v.webOwners = "a.com"; }, status::GeneralFailure},
        {"two owners",
         [](NewValue& v) {
             // Both zero owners and two owners are refused by their count.
             v.owners = {0, 0};
         },
         status::UnsupportedOwnerCount},
        {"no owners", [](NewValue& v) { v.owners.clear(); }, status::UnsupportedOwnerCount},
        {"owner other than this machine", [](NewValue& v) { v.owners = {1}; },
         status::AccessDenied},
        {"creator other than 0", [](NewValue& v) { v.creator = 7; }, status::AccessDenied},
        {"appAccessControl", [](NewValue& v) { v.policy.appAccessControl = 1; },
         status::UnsupportedPolicy},
        {"deviceLocality", [](NewValue& v) { v.policy.deviceLocality = 1; },
         status::UnsupportedPolicy},
        {"sensitivityLevel", [](NewValue& v) { v.policy.sensitivityLevel = 1; },
         status::UnsupportedPolicy},
        {"unknown extra key", [](NewValue& v) { v.extraKey = 0x0000'0005'0000'1234; },
         status::InvalidHandle},
        {"size before owners",
         [](NewValue& v) {
             // Empty data together with two owners gives SizeOutOfRange, so the size is checked
             // before the owner count.
             v.data.clear(), v.owners = {0, 0};
         },
         status::SizeOutOfRange},
        {"owner count before web owners",
         [](NewValue& v) {
             // Two owners together with empty web owners give the owner-count status, so the count
             // is checked before the web owners.
             v.owners = {0, 0}, v.webOwners = "";
         },
         status::UnsupportedOwnerCount},
        {"web owners before creator", [](NewValue& v) { v.webOwners = "", v.creator = 1; },
         status::InvalidWebOwners},
        {"creator before extra key", [](NewValue& v) { v.creator = 1, v.extraKey = 77; },
         status::AccessDenied},
    };
    // Each case starts from a fresh NewValue and a non-zero handle, so a refusal must visibly
    // reset it to 0; successful values are kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewValue value;
        c.change(value);
        EngineHandle handle = 0xFFFF;
        EXPECT_EQ(value.Create(handle), c.expected);
        if (c.expected == kSuccess) {
            Keep(handle);
        } else {
            EXPECT_EQ(handle, 0u);
        }
    }
}

// Raw creation refuses data or a tag over the limit, and any missing pointer except a tag whose
// length is 0.
TEST_F(SecureDataTest, CreateRefusesSizesAndNullPointers) {
    const auto data = reinterpret_cast<const std::uint8_t*>("value");
    const auto tag = reinterpret_cast<const std::uint8_t*>("tag");
    const SecureDataPolicy policy{};
    const std::uint64_t owner = 0;
    EngineHandle handle = 0;
    struct Case {
        const char* name;
        std::function<EngineStatus()> call;
        EngineStatus expected;
    };
    // Each call differs from the accepted call at the end of this test in one argument, or in two
    // for the ordering case.
    const std::vector<Case> cases = {
        {"data over the limit",
         [&] {
             return SecureDataCreateFromData(0x19000001, data, 3, tag, &policy, 0, 0, 1, &owner,
                                             "[]", &handle);
         },
         status::SizeOutOfRange},
        {"tag over the limit",
         [&] {
             return SecureDataCreateFromData(5, data, 0x19000001, tag, &policy, 0, 0, 1, &owner,
                                             "[]", &handle);
         },
         status::SizeOutOfRange},
        {"null data",
         [&] {
             return SecureDataCreateFromData(5, nullptr, 3, tag, &policy, 0, 0, 1, &owner, "[]",
                                             &handle);
         },
         status::NullArgument},
        {"null tag with a length",
         [&] {
             return SecureDataCreateFromData(5, data, 3, nullptr, &policy, 0, 0, 1, &owner, "[]",
                                             &handle);
         },
         status::NullArgument},
        {"null out handle",
         [&] {
             return SecureDataCreateFromData(5, data, 3, tag, &policy, 0, 0, 1, &owner, "[]",
                                             nullptr);
         },
         status::NullArgument},
        {"null policy",
         [&] {
             return SecureDataCreateFromData(5, data, 3, tag, nullptr, 0, 0, 1, &owner, "[]",
                                             &handle);
         },
         status::NullArgument},
        {"null owners",
         [&] {
             return SecureDataCreateFromData(5, data, 3, tag, &policy, 0, 0, 1, nullptr, "[]",
                                             &handle);
         },
         status::NullArgument},
        {"null web owners",
         [&] {
             return SecureDataCreateFromData(5, data, 3, tag, &policy, 0, 0, 1, &owner, nullptr,
                                             &handle);
         },
         status::NullArgument},
        {"size before null data",
         [&] {
             // A zero data size with null data is reported as a size error, so sizes are checked
             // before pointers.
             return SecureDataCreateFromData(0, nullptr, 3, tag, &policy, 0, 0, 1, &owner, "[]",
                                             &handle);
         },
         status::SizeOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
    // No tag at all is a tag of length 0.
    ASSERT_EQ(
        SecureDataCreateFromData(5, data, 0, nullptr, &policy, 0, 0, 1, &owner, "[]", &handle),
        kSuccess);
    Keep(handle);
    // Starts at 9 to show that it is overwritten with 0.
    std::uint32_t tagSize = 9;
    EXPECT_EQ(SecureDataGetTagSize(handle, &tagSize), kSuccess);
    EXPECT_EQ(tagSize, 0u);
}

TEST_F(SecureDataTest, CopyOutsRefuseSmallBuffersAndNullPointers) {
    NewValue value;
    value.policy.flags = kNoRead;  // a short buffer is refused before any policy test
    const EngineHandle handle = Make(value);
    const auto plainLength = static_cast<std::uint32_t>(value.data.size());
    const auto tagLength = static_cast<std::uint32_t>(value.tag.size());
    std::uint32_t sealedSize = 0;
    ASSERT_EQ(SecureDataGetSealedDataSize(handle, &sealedSize), kSuccess);
    std::uint32_t webOwnersSize = 0;
    ASSERT_EQ(SecureDataGetWebOwnersSize(handle, &webOwnersSize), kSuccess);

    // One buffer, eight bytes larger than the sealed blob, serves every copy-out; only the size
    // passed decides each result.
    std::vector<std::uint8_t> bytes(sealedSize + 8);
    std::vector<std::uint64_t> owners(2);
    auto* text = reinterpret_cast<char*>(bytes.data());
    struct Case {
        const char* name;
        std::function<EngineStatus()> call;
        EngineStatus expected;
    };
    // For each copy-out, size 0 and one byte short give BufferTooSmall, and a null buffer with the
    // full size gives NullArgument. Owners are sized in bytes, so one 64-bit owner needs 8 and 7
    // is short. The web owners size includes the terminator.
    const std::vector<Case> cases = {
        {"data, size 0", [&] { return SecureDataGetData(handle, 0, bytes.data()); },
         status::BufferTooSmall},
        {"data, null", [&] { return SecureDataGetData(handle, plainLength, nullptr); },
         status::NullArgument},
        {"data, one byte short",
         [&] { return SecureDataGetData(handle, plainLength - 1, bytes.data()); },
         status::BufferTooSmall},
        {"tag, size 0", [&] { return SecureDataGetTag(handle, 0, bytes.data()); },
         status::BufferTooSmall},
        {"tag, null", [&] { return SecureDataGetTag(handle, tagLength, nullptr); },
         status::NullArgument},
        {"tag, one byte short",
         [&] { return SecureDataGetTag(handle, tagLength - 1, bytes.data()); },
         status::BufferTooSmall},
        {"sealed, size 0", [&] { return SecureDataGetSealedData(handle, 0, bytes.data()); },
         status::BufferTooSmall},
        {"sealed, null", [&] { return SecureDataGetSealedData(handle, sealedSize, nullptr); },
         status::NullArgument},
        {"sealed, one byte short",
         [&] { return SecureDataGetSealedData(handle, sealedSize - 1, bytes.data()); },
         status::BufferTooSmall},
        {"owners, size 0", [&] { return SecureDataGetOwners(handle, 0, owners.data()); },
         status::BufferTooSmall},
        {"owners, null", [&] { return SecureDataGetOwners(handle, 8, nullptr); },
         status::NullArgument},
        {"owners, one byte short", [&] { return SecureDataGetOwners(handle, 7, owners.data()); },
         status::BufferTooSmall},
        {"web owners, size 0", [&] { return SecureDataGetWebOwners(handle, 0, text); },
         status::BufferTooSmall},
        {"web owners, null", [&] { return SecureDataGetWebOwners(handle, webOwnersSize, nullptr); },
         status::NullArgument},
        {"web owners, one byte short",
         [&] { return SecureDataGetWebOwners(handle, webOwnersSize - 1, text); },
         status::BufferTooSmall},
        {"data size, null", [&] { return SecureDataGetDataSize(handle, nullptr); },
         status::NullArgument},
        {"tag size, null", [&] { return SecureDataGetTagSize(handle, nullptr); },
         status::NullArgument},
        {"sealed size, null", [&] { return SecureDataGetSealedDataSize(handle, nullptr); },
         status::NullArgument},
        {"owners count, null", [&] { return SecureDataGetOwnersCount(handle, nullptr); },
         status::NullArgument},
        {"creator, null", [&] { return SecureDataGetCreator(handle, nullptr); },
         status::NullArgument},
        {"web owners size, null", [&] { return SecureDataGetWebOwnersSize(handle, nullptr); },
         status::NullArgument},
        {"policy, null", [&] { return SecureDataGetPolicy(handle, nullptr); },
         status::NullArgument},
        // Arguments are checked before the handle is looked up.
        {"size 0 on an unknown handle", [&] { return SecureDataGetData(77, 0, bytes.data()); },
         status::BufferTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
}

// Each entry point is tried with three handles that name nothing: 0, the handle of a destroyed
// value, and the live slot with a foreign id.
TEST_F(SecureDataTest, EveryEntryPointRefusesHandlesThatNameNoValue) {
    // The live value must still read back at the end, so none of the refused calls below, Destroy
    // included, may touch it.
    const EngineHandle live = Make(NewValue{});
    EngineHandle destroyed = 0;
    ASSERT_EQ(NewValue{}.Create(destroyed), kSuccess);
    ASSERT_EQ(SecureDataDestroy(destroyed), kSuccess);
    const EngineHandle otherId = live ^ 0x8000'0000u;  // the live slot, another id

    std::uint8_t bytes[4096];
    std::uint32_t size = 0;
    std::uint64_t word = 0;
    SecureDataPolicy policy{};
    EngineHandle out = 0;
    // The extra-key entry points take the bad handle in the key position. CreateFromSealedData
    // still answers InvalidHandle for a one-byte blob, which shows the key handle is checked
    // before the blob.
    const std::vector<std::pair<const char*, std::function<EngineStatus(EngineHandle)>>> calls = {
        {"GetDataSize", [&](EngineHandle h) { return SecureDataGetDataSize(h, &size); }},
        {"GetData", [&](EngineHandle h) { return SecureDataGetData(h, sizeof bytes, bytes); }},
        {"GetPolicy", [&](EngineHandle h) { return SecureDataGetPolicy(h, &policy); }},
        {"GetTagSize", [&](EngineHandle h) { return SecureDataGetTagSize(h, &size); }},
        {"GetTag", [&](EngineHandle h) { return SecureDataGetTag(h, sizeof bytes, bytes); }},
        {"GetSealedDataSize",
         [&](EngineHandle h) { return SecureDataGetSealedDataSize(h, &size); }},
        {"GetSealedData",
         [&](EngineHandle h) { return SecureDataGetSealedData(h, sizeof bytes, bytes); }},
        {"GetOwnersCount", [&](EngineHandle h) { return SecureDataGetOwnersCount(h, &size); }},
        {"GetOwners", [&](EngineHandle h) { return SecureDataGetOwners(h, 8, &word); }},
        {"GetCreator", [&](EngineHandle h) { return SecureDataGetCreator(h, &word); }},
        {"GetWebOwnersSize", [&](EngineHandle h) { return SecureDataGetWebOwnersSize(h, &size); }},
        {"GetWebOwners",
         [&](EngineHandle h) {
             return SecureDataGetWebOwners(h, sizeof bytes, reinterpret_cast<char*>(bytes));
         }},
        {"ChangeExtraKey as value",
         [&](EngineHandle h) { return SecureDataChangeExtraKey(h, live); }},
        {"ChangeExtraKey as key",
         [&](EngineHandle h) { return SecureDataChangeExtraKey(live, h); }},
        {"CreateFromData as extra key",
         [&](EngineHandle h) {
             NewValue value;
             value.extraKey = h;
             return value.Create(out);
         }},
        {"CreateFromSealedData as extra key",
         [&](EngineHandle h) { return SecureDataCreateFromSealedData(1, bytes, h, &out); }},
        {"Destroy", [&](EngineHandle h) { return SecureDataDestroy(h); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // For an optional extra key, 0 names none.
        if (std::string_view(name).find("extra key") == std::string_view::npos) {
            EXPECT_EQ(call(0), status::InvalidHandle);
        }
        EXPECT_EQ(call(destroyed), status::InvalidHandle);
        EXPECT_EQ(call(otherId), status::InvalidHandle);
    }
    std::string plaintext;
    EXPECT_EQ(ReadValue(live, plaintext), kSuccess);
}

// Each row creates a value with the given flags and tries to read it, export it, use it as another
// value's extra key, and reseal it under a suitable key.
TEST_F(SecureDataTest, PolicyFlagsDecideEachAccess) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        EngineStatus read;
        EngineStatus exportSealed;
        EngineStatus useAsExtraKey;
        EngineStatus reseal;
    };
    constexpr EngineStatus kRefused = status::NotPermittedByPolicy;
    // noStore refuses export, and noRead refuses reading and resealing. A value serves as an extra
    // key only when it has both flags.
    const Case cases[] = {
        {"no flags", 0, kSuccess, kSuccess, kRefused, kSuccess},
        {"noStore", kNoStore, kSuccess, kRefused, kRefused, kSuccess},
        {"noRead", kNoRead, kRefused, kSuccess, kRefused, kRefused},
        {"noRead and noStore", kNoRead | kNoStore, kRefused, kRefused, kSuccess, kRefused},
    };
    const EngineHandle suitableKey = Make(ExtraKey("key one"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewValue value;
        value.data = "key material";
        value.policy.flags = c.flags;
        const EngineHandle handle = Make(value);

        std::string plaintext;
        EXPECT_EQ(ReadValue(handle, plaintext), c.read);
        std::vector<std::uint8_t> blob;
        EXPECT_EQ(ExportValue(handle, blob), c.exportSealed);

        NewValue user;
        user.extraKey = handle;
        EngineHandle userHandle = 0;
        EXPECT_EQ(user.Create(userHandle), c.useAsExtraKey);
        Keep(userHandle);

        // Resealing under a new key follows noRead alone; noStore does not affect it.
        EXPECT_EQ(SecureDataChangeExtraKey(handle, suitableKey), c.reseal);

        // The unchecked reads work whatever the flags say.
        std::uint32_t size = 0;
        EXPECT_EQ(SecureDataGetDataSize(handle, &size), kSuccess);
        EXPECT_EQ(size, value.data.size());
        std::uint8_t tag[64];
        EXPECT_EQ(SecureDataGetTag(handle, sizeof tag, tag), kSuccess);
        EXPECT_EQ(SecureDataGetSealedDataSize(handle, &size), kSuccess);
    }
}

TEST_F(SecureDataTest, SealedBlobImportsAsTheSameValue) {
    NewValue value;
    value.policy.flags = kNoStore << 8;  // meaningless bits travel in the blob
    value.policy.reserved = 0x1234;
    value.webOwners = R"(["a.example","b.example"])";
    const EngineHandle original = Make(value);
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(ExportValue(original, blob), kSuccess);

    EngineHandle copy = 0;
    ASSERT_EQ(ImportValue(blob, 0, copy), kSuccess);
    Keep(copy);
    // The import is a new object with its own handle. Every part below must match the original,
    // and exporting the copy again gives a blob of the same size.
    EXPECT_NE(copy, original);

    std::string plaintext;
    EXPECT_EQ(ReadValue(copy, plaintext), kSuccess);
    EXPECT_EQ(plaintext, value.data);
    std::uint8_t tag[64] = {};
    EXPECT_EQ(SecureDataGetTag(copy, sizeof tag, tag), kSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tag), value.tag.size()), value.tag);
    SecureDataPolicy policy{};
    EXPECT_EQ(SecureDataGetPolicy(copy, &policy), kSuccess);
    EXPECT_EQ(policy.flags, value.policy.flags);
    EXPECT_EQ(policy.reserved, value.policy.reserved);
    std::uint64_t owner = 9;
    EXPECT_EQ(SecureDataGetOwners(copy, 8, &owner), kSuccess);
    EXPECT_EQ(owner, 0u);
    std::string webOwners;
    EXPECT_EQ(WebOwnersOf(copy, webOwners), kSuccess);
    EXPECT_EQ(webOwners, R"(["a.example","b.example"])");
    std::vector<std::uint8_t> again;
    EXPECT_EQ(ExportValue(copy, again), kSuccess);
    EXPECT_EQ(again.size(), blob.size());
}

TEST_F(SecureDataTest, ImportRefusesDamagedAndMisSizedBlobs) {
    const EngineHandle original = Make(NewValue{});
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(ExportValue(original, blob), kSuccess);
    EngineHandle out = 0xFFFF;

    // Flipping one bit in the middle of the blob stops it from opening, and the out handle is
    // cleared.
    std::vector<std::uint8_t> flipped = blob;
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_EQ(ImportValue(flipped, 0, out), status::InvalidSealedData);
    EXPECT_EQ(out, 0u);

    // A blob of 613 zero bytes and the real blob less its last byte are both refused as sealed
    // data, not by size.
    const std::vector<std::uint8_t> tooShort(613, 0);
    EXPECT_EQ(ImportValue(tooShort, 0, out), status::InvalidSealedData);
    const std::vector<std::uint8_t> truncated(blob.begin(), blob.end() - 1);
    EXPECT_EQ(ImportValue(truncated, 0, out), status::InvalidSealedData);
    // A zero length is refused as sealed data; a null blob or a null out handle is refused as a
    // null argument.
    EXPECT_EQ(SecureDataCreateFromSealedData(0, blob.data(), 0, &out), status::InvalidSealedData);
    EXPECT_EQ(SecureDataCreateFromSealedData(613, nullptr, 0, &out), status::NullArgument);
    EXPECT_EQ(SecureDataCreateFromSealedData(613, blob.data(), 0, nullptr), status::NullArgument);

    // A blob past the limit is refused by its length; the pages are never touched.
    constexpr std::size_t kTooLong = 524288001;
    // The anonymous, read-only, unreserved mapping lets the test pass a pointer that long without
    // committing memory for it.
    void* pages =
        ::mmap(nullptr, kTooLong, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    EXPECT_EQ(SecureDataCreateFromSealedData(kTooLong, static_cast<std::uint8_t*>(pages), 0, &out),
              status::SizeOutOfRange);
    ::munmap(pages, kTooLong);
    // The refusal leaves out at 0, as the earlier refusals did.
    EXPECT_EQ(out, 0u);
}

// A value sealed under an extra key opens only with an object that holds the same key text.
TEST_F(SecureDataTest, ExtraKeyGuardsTheValue) {
    const EngineHandle key = Make(ExtraKey("first key"));
    NewValue value;
    value.extraKey = key;
    const EngineHandle handle = Make(value);
    std::string plaintext;
    ASSERT_EQ(ReadValue(handle, plaintext), kSuccess);
    EXPECT_EQ(plaintext, value.data);
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(ExportValue(handle, blob), kSuccess);

    EngineHandle out = 0;
    // The blob does not open without the key or with a different key text.
    EXPECT_EQ(ImportValue(blob, 0, out), status::InvalidSealedData);
    EXPECT_EQ(ImportValue(blob, Make(ExtraKey("other key")), out), status::InvalidSealedData);
    // Another object holding the same key text opens it.
    ASSERT_EQ(ImportValue(blob, Make(ExtraKey("first key")), out), kSuccess);
    Keep(out);
    EXPECT_EQ(ReadValue(out, plaintext), kSuccess);
    EXPECT_EQ(plaintext, value.data);

    NewValue shortKeyUser;
    // A key holding only "abc" is refused as the wrong size when the new value is created.
    shortKeyUser.extraKey = Make(ExtraKey("abc"));
    EXPECT_EQ(shortKeyUser.Create(out), status::SizeOutOfRange);
}

TEST_F(SecureDataTest, ChangeExtraKeyReseals) {
    const EngineHandle first = Make(ExtraKey("first key"));
    const EngineHandle second = Make(ExtraKey("second key"));
    NewValue value;
    value.extraKey = first;
    const EngineHandle handle = Make(value);

    ASSERT_EQ(SecureDataChangeExtraKey(handle, second), kSuccess);
    std::string plaintext;
    EXPECT_EQ(ReadValue(handle, plaintext), kSuccess);
    EXPECT_EQ(plaintext, value.data);
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(ExportValue(handle, blob), kSuccess);
    EngineHandle out = 0;
    // After resealing, the old key no longer opens the blob and the new one does.
    EXPECT_EQ(ImportValue(blob, first, out), status::InvalidSealedData);
    ASSERT_EQ(ImportValue(blob, second, out), kSuccess);
    Keep(out);

    // Unlike creation, where 0 names no extra key, a change needs a real key, so 0 is an invalid
    // handle here.
    EXPECT_EQ(SecureDataChangeExtraKey(handle, 0), status::InvalidHandle);
}

TEST_F(SecureDataTest, RefusedChangeOfExtraKeyKeepsTheValue) {
    const EngineHandle handle = Make(NewValue{});
    // A readable value may not serve as an extra key; the refusal must not cost the value.
    const EngineHandle unsuitable = Make(NewValue{});
    EXPECT_EQ(SecureDataChangeExtraKey(handle, unsuitable), status::NotPermittedByPolicy);
    EXPECT_EQ(SecureDataChangeExtraKey(handle, Make(ExtraKey("abc"))), status::SizeOutOfRange);

    std::string plaintext;
    EXPECT_EQ(ReadValue(handle, plaintext), kSuccess);
    EXPECT_EQ(plaintext, NewValue{}.data);
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(ExportValue(handle, blob), kSuccess);
    EngineHandle out = 0;
    // Importing with no extra key shows the value is still sealed without one after both refusals.
    EXPECT_EQ(ImportValue(blob, 0, out), kSuccess);
    Keep(out);
}

TEST_F(SecureDataTest, WebOwnersTextIsCompactAndTerminated) {
    NewValue value;
    value.webOwners = "[]";
    const EngineHandle empty = Make(value);
    std::uint32_t size = 0;
    ASSERT_EQ(SecureDataGetWebOwnersSize(empty, &size), kSuccess);
    // "[]" is two characters plus the terminator, giving 3.
    EXPECT_EQ(size, 3u);
    char text[8];
    // Filling the buffer with 'x' first makes EXPECT_STREQ show that the terminator was written.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(SecureDataGetWebOwners(empty, sizeof text, text), kSuccess);
    EXPECT_STREQ(text, "[]");
}

}  // namespace
}  // namespace pellan::testing
