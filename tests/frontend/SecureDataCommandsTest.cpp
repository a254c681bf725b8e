/*
 * Tests the securedata commands through the full pipeline, using a PageClient whose token gives
 * each test a session of its own. The engine is started once for the suite, before any page asks
 * it for a token. Request bodies are built from NewValueRequest, with one member changed, or
 * packed with Pack. Replies are checked by errorCode or as exact JSON text. The tests cover
 * creation checks, the query commands, sealing and reopening with extra keys, refusal of another
 * session's handles, destroy, zero bytes in stored text, and members of the wrong JSON kind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "frontend/SessionRegistry.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/frontend/PageClient.h"

namespace pellan::testing {
namespace {

// The module segment of every command path used in this file.
constexpr std::string_view kData = "securedata";

class SecureDataCommandsTest : public ::testing::Test {
  protected:
    // Before any page is made: pages get their tokens from the engine.
    static void SetUpTestSuite() { ASSERT_EQ(StartSharedEngine(), kSuccess); }

    // Pack's "I" takes a json_int_t, so the handle is cast before packing; most instance commands
    // need only this body.
    static std::string Instance(EngineHandle handle) {
        return Pack("{s:I}", "instanceID", static_cast<json_int_t>(handle));
    }
    // PageClient::Create returns 0 and records a test failure when the command fails, so callers
    // can assert on a non-zero handle.
    EngineHandle CreateValue(const JsonPtr& request) const {
        return page_.Create(kData, "createfromdata", Text(request));
    }
    // An extra key: a value that may be neither read nor stored.
    EngineHandle CreateExtraKey() const {
        JsonPtr request = NewValueRequest("key material");
        json_object_set_new(request.get(), "noRead", json_true());
        json_object_set_new(request.get(), "noStore", json_true());
        return CreateValue(request);
    }
    std::string DataOf(const PageClient& page, EngineHandle handle) const {
        const JsonPtr reply = page.Call(kData, "getdata", Instance(handle));
        EXPECT_EQ(ErrorCodeOf(reply), 0);
        const json_t* text = reply ? json_object_get(reply.get(), "retData") : nullptr;
        return json_is_string(text) ? json_string_value(text) : "<none>";
    }

    PageClient page_;
};

// Each case changes one member of a default request. The expected codes are: 7 for empty data, 4
// for an owner list that is not exactly one long, 5 for a non-zero creator or owner, 6 for a
// policy value, 1000 for a missing member or one of the wrong kind, and 9 for an extra key the
// session does not own.
TEST_F(SecureDataCommandsTest, CreateFromDataRefusesBadMembers) {
    struct Case {
        const char* what;
        std::function<void(json_t*)> change;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"empty data", [](json_t* r) { json_object_set_new(r, "data", json_string("")); }, 7},
        {"two owners",
         [](json_t* r) { json_object_set_new(r, "owners", json_pack("[I,I]", 0LL, 0LL)); }, 4},
        {"no owners", [](json_t* r) { json_object_set_new(r, "owners", json_array()); }, 4},
        {"creator 1", [](json_t* r) { json_object_set_new(r, "creator", json_integer(1)); }, 5},
        {"owner 1", [](json_t* r) { json_object_set_new(r, "owners", json_pack("[I]", 1LL)); }, 5},
        {"a policy value",
         [](json_t* r) { json_object_set_new(r, "appAccessControl", json_integer(1)); }, 6},
        {"noStore as an integer",
         [](json_t* r) { json_object_set_new(r, "noStore", json_integer(1)); }, 1000},
        {"no tag", [](json_t* r) { json_object_del(r, "tag"); }, 1000},
        {"owners as text", [](json_t* r) { json_object_set_new(r, "owners", json_string("0")); },
         1000},
        {"an extra key nobody owns",
         [](json_t* r) { json_object_set_new(r, "extraKey", json_integer(0x7ff000000001)); }, 9},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh request, so no change carries over into the next case.
        JsonPtr request = NewValueRequest();
        c.change(request.get());
        const JsonPtr reply = page_.Call(kData, "createfromdata", Text(request));
        EXPECT_EQ(ErrorCodeOf(reply), c.code) << c.what;
        // A refused create must not hand out a handle.
        EXPECT_EQ(json_object_get(reply.get(), "instanceID"), nullptr) << c.what;
    }
}

TEST_F(SecureDataCommandsTest, AValueAnswersEveryQuery) {
    JsonPtr request = NewValueRequest("readable text");
    json_object_set_new(request.get(), "noStore", json_true());
    json_object_set_new(request.get(), "webOwnersJSON", json_string("[]"));
    // The tag, owners and creator in the replies below are those of NewValueRequest's defaults.
    // Only noStore and webOwnersJSON are set here.
    const EngineHandle handle = CreateValue(request);
    ASSERT_NE(handle, 0u);

    EXPECT_EQ(DataOf(page_, handle), "readable text");
    EXPECT_EQ(Text(page_.Call(kData, "gettag", Instance(handle))),
              R"({"retTag": "its tag", "errorCode": 0})");
    // Compared as exact text, so the members and their order in the policy reply are fixed as well
    // as their values.
    EXPECT_EQ(Text(page_.Call(kData, "getpolicy", Instance(handle))),
              R"({"policy": {"appAccessControl": 0, "deviceLocality": 0, "sensitivityLevel": 0, )"
              R"("noStore": 1, "noRead": 0}, "errorCode": 0})");
    EXPECT_EQ(Text(page_.Call(kData, "getowners", Instance(handle))),
              R"({"owners": [0], "errorCode": 0})");
    EXPECT_EQ(Text(page_.Call(kData, "getcreator", Instance(handle))),
              R"({"retCreator": 0, "errorCode": 0})");
    EXPECT_EQ(Text(page_.Call(kData, "getwebowners", Instance(handle))),
              R"({"retWebOwners": "[]", "errorCode": 0})");
    // noStore keeps the sealed form inside the service.
    EXPECT_EQ(Text(page_.Call(kData, "getsealeddata", Instance(handle))), R"({"errorCode": 13})");
}

// With noRead set the value can be created, but getdata answers 13.
TEST_F(SecureDataCommandsTest, AnUnreadableValueIsNotRead) {
    JsonPtr request = NewValueRequest();
    json_object_set_new(request.get(), "noRead", json_true());
    const EngineHandle handle = CreateValue(request);
    EXPECT_EQ(Text(page_.Call(kData, "getdata", Instance(handle))), R"({"errorCode": 13})");
}

// Seals and reopens a value twice: once with extra key 0 and once with a real extra key. Each
// time, the blob from getsealeddata, reopened with the same extra key, gives a new handle holding
// the same text.
TEST_F(SecureDataCommandsTest, SealedValuesComeBackWithAndWithoutAnExtraKey) {
    const EngineHandle key = CreateExtraKey();
    ASSERT_NE(key, 0u);
    for (const EngineHandle extraKey : {EngineHandle{0}, key}) {
        JsonPtr request = NewValueRequest("sealed and back");
        json_object_set_new(request.get(), "extraKey",
                            json_integer(static_cast<json_int_t>(extraKey)));
        const EngineHandle original = CreateValue(request);
        const JsonPtr sealed = page_.Call(kData, "getsealeddata", Instance(original));
        ASSERT_EQ(ErrorCodeOf(sealed), 0) << extraKey;
        const char* blob = json_string_value(json_object_get(sealed.get(), "retData"));
        ASSERT_NE(blob, nullptr);

        const EngineHandle copy = page_.Create(
            kData, "createfromsealeddata",
            Pack("{s:s, s:I}", "sealedData", blob, "extraKey", static_cast<json_int_t>(extraKey)));
        ASSERT_NE(copy, 0u) << extraKey;
        EXPECT_NE(copy, original);
        EXPECT_EQ(DataOf(page_, copy), "sealed and back") << extraKey;
    }
    // The extra key a value was sealed with is needed to open it again.
    JsonPtr request = NewValueRequest("needs its key");
    json_object_set_new(request.get(), "extraKey", json_integer(static_cast<json_int_t>(key)));
    const JsonPtr sealed = page_.Call(kData, "getsealeddata", Instance(CreateValue(request)));
    const char* blob = json_string_value(json_object_get(sealed.get(), "retData"));
    ASSERT_NE(blob, nullptr);
    EXPECT_NE(page_.Code(kData, "createfromsealeddata",
                         Pack("{s:s, s:I}", "sealedData", blob, "extraKey", 0LL)),
              0);
}

TEST_F(SecureDataCommandsTest, MalformedBase64IsRefusedBeforeAnythingElse) {
    // A handle nobody owns would answer 9: the form check comes first.
    for (const char* text : {"abcde", "ab-d", "", "a=bc"}) {
        EXPECT_EQ(page_.Code(kData, "createfromsealeddata",
                             Pack("{s:s, s:I}", "sealedData", text, "extraKey", 0x7ff000000001LL)),
                  8)
            << text;
    }
}

// A second page has its own session. Every instance command it sends about the first page's handle
// answers 9, and the value stays readable by its owner.
TEST_F(SecureDataCommandsTest, AnotherSessionsHandlesAreRefused) {
    const EngineHandle handle = CreateValue(NewValueRequest("mine"));
    const EngineHandle key = CreateExtraKey();
    const PageClient other;
    for (const char* command : {"getdata", "getsealeddata", "gettag", "getpolicy", "getowners",
                                "getcreator", "getwebowners", "destroy"}) {
        EXPECT_EQ(Text(other.Call(kData, command, Instance(handle))), R"({"errorCode": 9})")
            << command;
    }
    const EngineHandle own = other.Create(kData, "createfromdata", Text(NewValueRequest()));
    const auto change = [](EngineHandle value, EngineHandle extraKey) {
        return Pack("{s:I, s:I}", "instanceID", static_cast<json_int_t>(value), "extraKey",
                    static_cast<json_int_t>(extraKey));
    };
    // Both the value and the extra key are checked for ownership: a foreign value with key 0 is
    // refused, and so is the session's own value with a foreign key.
    EXPECT_EQ(other.Code(kData, "changeextrakey", change(handle, 0)), 9);
    EXPECT_EQ(other.Code(kData, "changeextrakey", change(own, key)), 9);
    JsonPtr request = NewValueRequest();
    json_object_set_new(request.get(), "extraKey", json_integer(static_cast<json_int_t>(key)));
    // createfromdata also checks that the session owns the extra key it names.
    EXPECT_EQ(other.Code(kData, "createfromdata", Text(request)), 9);
    // Nothing happened to the owner's value.
    EXPECT_EQ(DataOf(page_, handle), "mine");
}

TEST_F(SecureDataCommandsTest, ChangeExtraKeyNeedsARealKey) {
    const EngineHandle handle = CreateValue(NewValueRequest());
    const EngineHandle key = CreateExtraKey();
    const auto change = [&](EngineHandle extraKey) {
        return page_.Code(kData, "changeextrakey",
                          Pack("{s:I, s:I}", "instanceID", static_cast<json_int_t>(handle),
                               "extraKey", static_cast<json_int_t>(extraKey)));
    };
    // Changing to an extra key the session owns succeeds.
    EXPECT_EQ(change(key), 0);
    // 0 passes the ownership test and the engine refuses it.
    EXPECT_EQ(change(0), 9);
}

// Destroy also takes the handle out of the session. After that the handle is unknown to this page:
// both getdata and a second destroy answer 9.
TEST_F(SecureDataCommandsTest, DestroyedValuesAreGone) {
    const EngineHandle handle = CreateValue(NewValueRequest());
    EXPECT_EQ(page_.Code(kData, "destroy", Instance(handle)), 0);
    EXPECT_FALSE(SessionRegistry::Instance().OwnsSecureData(page_.Session(), handle));
    EXPECT_EQ(page_.Code(kData, "getdata", Instance(handle)), 9);
    EXPECT_EQ(page_.Code(kData, "destroy", Instance(handle)), 9);
}

TEST_F(SecureDataCommandsTest, TextStopsAtAZeroByte) {
    // JSON requests cannot carry a zero byte; the value is made in the engine and given to the
    // page's session as a create command would.
    const std::string data("before\0after", 12);
    const std::string tag("tag\0hidden", 10);
    SecureDataPolicy policy{};
    const std::uint64_t owner = 0;
    EngineHandle handle = 0;
    // The value is made directly in the engine with a zero byte inside both its data and its tag.
    ASSERT_EQ(SecureDataCreateFromData(static_cast<std::uint32_t>(data.size()),
                                       reinterpret_cast<const std::uint8_t*>(data.data()),
                                       static_cast<std::uint32_t>(tag.size()),
                                       reinterpret_cast<const std::uint8_t*>(tag.data()), &policy,
                                       0, 0, 1, &owner, R"(["127.0.0.1"])", &handle),
              kSuccess);
    // Without this step the page's session would not own the handle, and every query would answer
    // 9.
    SessionRegistry::Instance().AddSecureData(page_.Session(), handle);
    // Reading stops at the zero byte, so only "before" comes back, and the tag reply carries only
    // "tag".
    EXPECT_EQ(DataOf(page_, handle), "before");
    EXPECT_EQ(Text(page_.Call(kData, "gettag", Instance(handle))),
              R"({"retTag": "tag", "errorCode": 0})");
}

// The three bodies are: an instanceID given as text, an instanceID left out, and an extraKey left
// out. Each answers 1000.
TEST_F(SecureDataCommandsTest, MembersOfTheWrongKindAnswer1000) {
    EXPECT_EQ(page_.Code(kData, "getdata", R"({"instanceID": "1"})"), 1000);
    EXPECT_EQ(page_.Code(kData, "getpolicy", "{}"), 1000);
    EXPECT_EQ(page_.Code(kData, "createfromsealeddata", R"({"sealedData": "abcd"})"), 1000);
}

}  // namespace
}  // namespace pellan::testing
