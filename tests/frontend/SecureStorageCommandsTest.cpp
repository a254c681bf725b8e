/*
 * Tests the securestorage read, write and delete commands through the pipeline. Items are named
 * per session: writing copies a securedata value into a named item, and reading gives back a new
 * handle that the reading session owns. The body helpers pack the id with Pack's "s%" form, and
 * storageType defaults to 0. The tests check that items stay with the session that wrote them,
 * along with the codes for empty ids, other storage types and members of the wrong kind.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend/SessionRegistry.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/frontend/PageClient.h"

namespace pellan::testing {
namespace {

constexpr std::string_view kStorage = "securestorage";

std::string ReadBody(std::string_view id, json_int_t storageType = 0) {
    // "s%" takes a pointer and a length, so the string_view does not need to end in a NUL.
    // extraKey is always 0 here.
    return Pack("{s:I, s:I, s:s%}", "storageType", storageType, "extraKey", json_int_t{0}, "id",
                id.data(), id.size());
}
std::string WriteBody(std::string_view id, EngineHandle handle, json_int_t storageType = 0) {
    return Pack("{s:s%, s:I, s:I}", "id", id.data(), id.size(), "storageType", storageType,
                "instanceID", static_cast<json_int_t>(handle));
}
std::string DeleteBody(std::string_view id, json_int_t storageType = 0) {
    return Pack("{s:s%, s:I}", "id", id.data(), id.size(), "storageType", storageType);
}

class SecureStorageCommandsTest : public ::testing::Test {
  protected:
    // Before any page is made: pages get their tokens from the engine.
    static void SetUpTestSuite() { ASSERT_EQ(StartSharedEngine(), kSuccess); }

    EngineHandle NewValue(const PageClient& page, std::string_view text) const {
        return page.Create("securedata", "createfromdata", Text(NewValueRequest(text)));
    }

    PageClient page_;
};

// Writes a value to "item", reads it back as a new handle in the same session, then shows that
// another session cannot reach it.
TEST_F(SecureStorageCommandsTest, ItemsBelongToTheSessionThatWroteThem) {
    const EngineHandle value = NewValue(page_, "kept across visits");
    ASSERT_EQ(page_.Code(kStorage, "write", WriteBody("item", value)), 0);

    const EngineHandle read = page_.Create(kStorage, "read", ReadBody("item"));
    ASSERT_NE(read, 0u);
    EXPECT_NE(read, value);
    EXPECT_TRUE(SessionRegistry::Instance().OwnsSecureData(page_.Session(), read));
    const JsonPtr data = page_.Call("securedata", "getdata",
                                    Pack("{s:I}", "instanceID", static_cast<json_int_t>(read)));
    EXPECT_STREQ(json_string_value(json_object_get(data.get(), "retData")), "kept across visits");

    // The same name from another session is another item, which does not exist.
    const PageClient other;
    // For the other session the name refers to an item that does not exist, so read and delete
    // answer 1. Its write answers 9 because it does not own the value's handle.
    EXPECT_EQ(Text(other.Call(kStorage, "read", ReadBody("item"))), R"({"errorCode": 1})");
    EXPECT_EQ(other.Code(kStorage, "delete", DeleteBody("item")), 1);
    EXPECT_EQ(other.Code(kStorage, "write", WriteBody("item", value)), 9);

    // After a delete, both read and a second delete answer 1.
    EXPECT_EQ(page_.Code(kStorage, "delete", DeleteBody("item")), 0);
    EXPECT_EQ(page_.Code(kStorage, "read", ReadBody("item")), 1);
    EXPECT_EQ(page_.Code(kStorage, "delete", DeleteBody("item")), 1);
}

TEST_F(SecureStorageCommandsTest, EmptyIdsAndOtherStorageTypesAreRefused) {
    const EngineHandle value = NewValue(page_, "value");
    struct Case {
        const char* command;
        std::string body;
        std::int64_t code;
    };
    // An empty id answers 3, storage type 1 answers 10, and a missing extraKey or an instanceID of
    // the wrong kind answers 1000.
    const Case cases[] = {
        {"read", ReadBody(""), 3},
        {"write", WriteBody("", value), 3},
        {"delete", DeleteBody(""), 3},
        {"read", ReadBody("item", 1), 10},
        {"write", WriteBody("item", value, 1), 10},
        {"delete", DeleteBody("item", 1), 10},
        {"read", R"({"storageType": 0, "id": "item"})", 1000},
        {"write", R"({"id": "item", "storageType": 0, "instanceID": true})", 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_.Code(kStorage, c.command, c.body), c.code) << c.command << " " << c.body;
    }
}

}  // namespace
}  // namespace pellan::testing
