/*
 * Tests the JSON helpers built on jansson: typed member readers, writers, parsing and dumping
 * rules, reference counts, error code writing, and the exception types. Readers throw
 * JSONParseException, writers throw JSONWriteException, and the helpers for dump and release throw
 * JSONOperationException. The second-to-last test catches failures from parsing, writing and
 * release with a JSONOperationException handler. JsonPtr owns one reference, and the refcount
 * checks show that helpers add or drop exactly one. The fixture parses one object with a member of
 * each JSON kind, so a test can aim a reader at the wrong kind by member name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/JsonHelpers.h"

namespace pellan {
namespace {

JsonPtr Parse(std::string_view text) {
    return JsonParse(text.data(), text.size());
}

std::string Dump(const json_t* value) {
    // TextView leaves out the trailing NUL that the buffer counts, as the comparisons with plain
    // JSON text below show.
    const SecureBuffer buffer = JsonDumpBuffer(value);
    return std::string(buffer.TextView());
}

// One object holding a member of every kind the readers meet.
class JsonReaders : public ::testing::Test {
  protected:
    JsonPtr object_ = Parse(R"({"text": "abc", "utf8": "h\u00e9", "int": -7, "real": 1.0,
        "yes": true, "no": false, "null": null, "zero": 0, "falseText": "false",
        "list": [1, 2], "obj": {}})");
};

TEST_F(JsonReaders, ReadMembersOfTheirOwnKind) {
    EXPECT_EQ(JsonGetString(object_.get(), "text"), "abc");
    EXPECT_EQ(JsonGetString(object_.get(), "utf8"), "h\xC3\xA9");
    EXPECT_EQ(JsonGetInteger(object_.get(), "int"), -7);
    // A zero is read as an integer, not as false.
    EXPECT_EQ(JsonGetInteger(object_.get(), "zero"), 0);
    EXPECT_TRUE(JsonGetBoolean(object_.get(), "yes"));
    EXPECT_FALSE(JsonGetBoolean(object_.get(), "no"));
}

TEST_F(JsonReaders, RefuseMissingMembersAndOtherKinds) {
    using Reader = std::function<void(const json_t*, const char*)>;
    const Reader getString = [](const json_t* o, const char* n) { JsonGetString(o, n); };
    const Reader getInteger = [](const json_t* o, const char* n) { JsonGetInteger(o, n); };
    const Reader getBoolean = [](const json_t* o, const char* n) { JsonGetBoolean(o, n); };
    struct Case {
        const char* reader;
        const Reader& read;
        const char* member;
    };
    // No coercion between kinds: the integer reader refuses 1.0 and true, the boolean reader
    // refuses 0 and "false", and the string reader refuses null.
    const Case cases[] = {
        {"string", getString, "missing"},   {"string", getString, "int"},
        {"string", getString, "null"},      {"string", getString, "list"},
        {"integer", getInteger, "missing"}, {"integer", getInteger, "real"},
        {"integer", getInteger, "yes"},     {"integer", getInteger, "text"},
        {"integer", getInteger, "null"},    {"boolean", getBoolean, "missing"},
        {"boolean", getBoolean, "zero"},    {"boolean", getBoolean, "falseText"},
        {"boolean", getBoolean, "null"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.read(object_.get(), c.member), JSONParseException)
            << c.reader << " " << c.member;
    }
    // A null object or a null member name is refused by every reader in the same way.
    for (const Reader* read : {&getString, &getInteger, &getBoolean}) {
        EXPECT_THROW((*read)(nullptr, "text"), JSONParseException);
        EXPECT_THROW((*read)(object_.get(), nullptr), JSONParseException);
    }
    // A value that is not an object has no members.
    EXPECT_THROW(JsonGetString(json_object_get(object_.get(), "list"), "text"), JSONParseException);
}

TEST(JsonGetString, KeepsTheFullLengthPastANul) {
    JsonPtr object = JsonNewObject();
    // json_stringn stores three bytes including the NUL. The reader must return that stored
    // length, not stop at the NUL.
    ASSERT_EQ(json_object_set_new(object.get(), "s", json_stringn("a\0b", 3)), 0);
    EXPECT_EQ(JsonGetString(object.get(), "s"), std::string("a\0b", 3));
}

TEST(JsonGetData, ReturnsTheStringBytesUndecoded) {
    struct Case {
        std::string_view json;
        std::string_view bytes;
    };
    const Case cases[] = {
        {R"({"data": ""})", ""},
        {R"({"data": "Zm9v"})", "Zm9v"},
        {R"({"data": "\u00e9\n"})", "\xC3\xA9\n"},
    };
    for (const Case& c : cases) {
        const SecureBuffer data = JsonGetData(Parse(c.json).get());
        EXPECT_EQ(data.view(), c.bytes) << c.json;
    }
    // An empty string gives an empty buffer, with no NUL counted.
    EXPECT_TRUE(JsonGetData(Parse(R"({"data": ""})").get()).empty());
}

TEST(JsonGetData, RefusesAMissingOrNonStringMember) {
    for (std::string_view json : {R"({})", R"({"data": 5})", R"({"data": null})",
                                  R"({"Data": "x"})", R"({"data": ["x"]})"}) {
        EXPECT_THROW(JsonGetData(Parse(json).get()), JSONParseException) << json;
    }
    EXPECT_THROW(JsonGetData(nullptr), JSONParseException);
}

TEST(JsonGetOwners, ReadsIntegersAsTheSame64Bits) {
    EXPECT_TRUE(JsonGetOwners(Parse(R"({"owners": []})").get()).empty());
    EXPECT_EQ(JsonGetOwners(Parse(R"({"owners": [3, 1, -1]})").get()),
              (std::vector<std::uint64_t>{3, 1, std::numeric_limits<std::uint64_t>::max()}));
}

TEST(JsonGetOwners, RefusesAnythingButAnArrayOfIntegers) {
    for (std::string_view json :
         {R"({})", R"({"owners": [1, "2"]})", R"({"owners": [1.0]})", R"({"owners": {}})",
          R"({"owners": 1})", R"({"owners": [null]})", R"({"owners": [[1]]})"}) {
        EXPECT_THROW(JsonGetOwners(Parse(json).get()), JSONParseException) << json;
    }
    EXPECT_THROW(JsonGetOwners(nullptr), JSONParseException);
}

TEST(JsonWriters, StoreAndReplaceMembers) {
    JsonPtr object = JsonNewObject();
    JsonSetInteger(object.get(), "n", 1);
    JsonSetInteger(object.get(), "n", std::numeric_limits<std::uint64_t>::max());
    JsonSetString(object.get(), "s", "old");
    JsonSetString(object.get(), "s", "h\xC3\xA9");
    // The uint64 maximum is stored with the same 64 bits and reads back as -1 through the signed
    // reader. A size of 2 shows both writes replaced earlier values instead of adding members.
    EXPECT_EQ(JsonGetInteger(object.get(), "n"), -1);
    EXPECT_EQ(JsonGetString(object.get(), "s"), "h\xC3\xA9");
    EXPECT_EQ(json_object_size(object.get()), 2u);
}

TEST(JsonWriters, RefuseWhatCannotBeStoredAndLeaveTheObjectAlone) {
    JsonPtr object = Parse(R"({"keep": 1})");
    JsonPtr array = Parse("[]");
    JsonPtr value = JsonNewObject();
    const std::vector<std::uint64_t> owners = {1};
    // Refused writes include null targets, a non-object target, keys or values that are not valid
    // UTF-8 (a 0xFF byte or a truncated two-byte sequence), a null value, and storing an object
    // inside itself.
    const std::function<void()> cases[] = {
        [&] { JsonSetInteger(nullptr, "n", 1); },
        [&] { JsonSetInteger(object.get(), nullptr, 1); },
        [&] { JsonSetInteger(array.get(), "n", 1); },
        [&] { JsonSetInteger(object.get(), "bad\xFF", 1); },
        [&] { JsonSetString(object.get(), "keep", "bad\xFF"); },
        [&] { JsonSetString(object.get(), "keep", "\xC3"); },
        [&] { JsonSetString(object.get(), "keep", nullptr); },
        [&] { JsonSetString(nullptr, "keep", "x"); },
        [&] { JsonSetObject(object.get(), "keep", nullptr); },
        [&] { JsonSetObject(nullptr, "keep", value.get()); },
        [&] { JsonSetObject(object.get(), "self", object.get()); },
        [&] { JsonSetOwners(nullptr, owners); },
        [&] { JsonSetOwners(array.get(), owners); },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_THROW(cases[i](), JSONWriteException) << "case " << i;
    }
    EXPECT_EQ(Dump(object.get()), R"({"keep": 1})");
    EXPECT_EQ(Dump(array.get()), "[]");
    // Both refcounts are still 1, so no refused JsonSetObject kept a reference to the value or to
    // the object itself.
    EXPECT_EQ(value->refcount, 1u);
    EXPECT_EQ(object->refcount, 1u);
}

TEST(JsonSetObject, AddsAReferenceOfItsOwn) {
    JsonPtr object = JsonNewObject();
    json_t* inner = json_object();
    JsonSetObject(object.get(), "inner", inner);
    // The outer object now holds its own reference alongside the caller's. After JsonRelease the
    // inner object stays alive through the outer one, and a later write to it shows up in the
    // dump.
    EXPECT_EQ(inner->refcount, 2u);
    JsonRelease(inner);
    JsonSetInteger(inner, "x", 5);
    EXPECT_EQ(Dump(object.get()), R"({"inner": {"x": 5}})");
}

TEST(JsonSetOwners, WritesTheVectorInOrder) {
    JsonPtr object = JsonNewObject();
    // 1ull << 63 checks that the top bit survives storage as a signed integer.
    const std::vector<std::uint64_t> owners = {7, 0, std::numeric_limits<std::uint64_t>::max(),
                                               1ull << 63};
    JsonSetOwners(object.get(), owners);
    EXPECT_EQ(JsonGetOwners(object.get()), owners);
    // An empty vector replaces the earlier array with an empty one.
    JsonSetOwners(object.get(), {});
    EXPECT_EQ(Dump(object.get()), R"({"owners": []})");
}

TEST(JsonParse, AcceptsOnlyObjectsAndArrays) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    // Only an object or an array is accepted at the top level. Trailing content, a trailing comma,
    // an escaped NUL, invalid UTF-8, a NUL byte after the value, and whitespace alone are all
    // refused.
    const Case cases[] = {
        {"{}", true},
        {" [1, {\"a\": null}] ", true},
        {R"({"a": "\u00e9"})", true},
        {"5", false},
        {R"("text")", false},
        {"true", false},
        {"null", false},
        {"{", false},
        {"{} {}", false},
        {"{\"a\": 1,}", false},
        {R"({"a": "\u0000"})", false},
        {"{\"a\": \"\xFF\"}", false},
        {std::string_view("{}\0", 3), false},
        {" ", false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_NE(Parse(c.text), nullptr) << c.text;
        } else {
            EXPECT_THROW(Parse(c.text), JSONParseException) << c.text;
        }
    }
}

TEST(JsonParse, ReadsExactlyTheGivenLength) {
    const char text[] = "{}garbage";
    // Only the given length is read: two bytes cover "{}" and leave the rest unread. A zero length
    // or null text throws.
    EXPECT_NE(JsonParse(text, 2), nullptr);
    EXPECT_THROW(JsonParse(text, 0), JSONParseException);
    EXPECT_THROW(JsonParse(nullptr, 2), JSONParseException);
}

TEST(JsonDump, UsesSpacedSeparatorsWithoutIndent) {
    JsonPtr value = Parse(R"({"a":"h\u00e9","b":[1,2,{}],"c":{"d":true}})");
    EXPECT_EQ(JsonDumpText(value.get()), R"({"a": "h\u00E9", "b": [1, 2, {}], "c": {"d": true}})");
    EXPECT_EQ(Dump(value.get()), "{\"a\": \"h\xC3\xA9\", \"b\": [1, 2, {}], \"c\": {\"d\": true}}");
}

TEST(JsonDumpBuffer, CountsOneTrailingNul) {
    const SecureBuffer buffer = JsonDumpBuffer(JsonNewObject().get());
    // Three bytes: the two characters of "{}" plus one NUL.
    ASSERT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.view(), std::string_view("{}\0", 3));
}

TEST(JsonDump, RefusesNullAndBareValues) {
    JsonPtr text = JsonAdopt(json_string("x"));
    // Dumping refuses null and bare values such as a string, not only malformed input.
    for (const json_t* value :
         {static_cast<const json_t*>(nullptr), static_cast<const json_t*>(text.get())}) {
        EXPECT_THROW(JsonDumpText(value), JSONOperationException);
        EXPECT_THROW(JsonDumpBuffer(value), JSONOperationException);
    }
}

TEST(JsonRelease, DropsOneReferenceAndRefusesNull) {
    JsonPtr object = JsonNewObject();
    JsonPtr extra = JsonRetain(object.get());
    EXPECT_EQ(object->refcount, 2u);
    // release() hands over the raw pointer, so JsonRelease drops the only extra reference and the
    // JsonPtr does not drop it again.
    JsonRelease(extra.release());
    EXPECT_EQ(object->refcount, 1u);
    EXPECT_THROW(JsonRelease(nullptr), JSONOperationException);
}

TEST(JsonSetErrorCode, WritesTheCodeOfErrorsAndZeroOtherwise) {
    struct Case {
        EngineStatus status;
        std::int64_t code;
    };
    // The code sits above kStatusCodeShift, and a set low bit marks it as an error. With five in
    // the code field and low bit 1 or 2 the reply reads 5; with neither bit set it reads 0. A null
    // reply is ignored without throwing.
    const Case cases[] = {
        {kSuccess, 0},
        {status::GeneralFailure, 1000},
        {status::InvalidHandle, 9},
        {(5u << kStatusCodeShift) | 1u, 5},  // either low bit marks a code
        {(5u << kStatusCodeShift) | 2u, 5},
        {5u << kStatusCodeShift, 0},
    };
    for (const Case& c : cases) {
        JsonPtr reply = JsonNewObject();
        JsonSetErrorCode(reply.get(), c.status);
        EXPECT_EQ(JsonGetInteger(reply.get(), "errorCode"), c.code) << c.status;
    }
    EXPECT_NO_THROW(JsonSetErrorCode(nullptr, status::GeneralFailure));
}

TEST(TrySetErrorCode, ReportsAFailedWriteAsFalse) {
    JsonPtr reply = JsonNewObject();
    EXPECT_TRUE(TrySetErrorCode(reply.get(), status::AccessDenied));
    EXPECT_EQ(JsonGetInteger(reply.get(), "errorCode"), 5);
    // A null reply counts as success, since there is nothing to write; only a write that fails, as
    // on an array, returns false.
    EXPECT_TRUE(TrySetErrorCode(nullptr, status::AccessDenied));
    JsonPtr array = Parse("[]");
    EXPECT_FALSE(TrySetErrorCode(array.get(), status::AccessDenied));
}

TEST(JsonExceptions, OneCatchTakesEveryHelperFailure) {
    const std::function<void()> failures[] = {
        [] { Parse("5"); },
        [] { JsonSetString(JsonNewObject().get(), "s", "\xFF"); },
        [] { JsonRelease(nullptr); },
    };
    for (const auto& fail : failures) {
        EXPECT_THROW(fail(), JSONOperationException);
    }
}

TEST(JsonMemory, ReleasedBlocksGoThroughTheWipingRelease) {
    json_malloc_t allocate = nullptr;
    json_free_t release = nullptr;
    json_get_alloc_funcs(&allocate, &release);
    EXPECT_NE(release, nullptr);
    // The allocator's release function differs from std::free, so blocks jansson frees go through
    // the helpers' own release.
    EXPECT_NE(release, &std::free);
}

}  // namespace
}  // namespace pellan
