/*
 * Tests SetJsonValue, which converts a text by the descriptor type and writes the result into a
 * parsed JSON template at a dotted path. Each case starts from a fresh copy of kTemplate and
 * compares a sorted, compact dump of the whole template afterwards, so a stray change anywhere
 * shows up. The second test also checks that a refused placement leaves the template untouched.
 */
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "engine/plugins/descriptors/JsonHandles.h"
#include "engine/plugins/descriptors/SetJsonValue.h"

namespace pellan {
namespace {

// Has a nested object to walk into, a string "s" and a number "top" that paths cannot descend
// through, and "keep", which must survive placements beside it.
constexpr const char* kTemplate = R"({"a":{"b":{"keep":1}},"s":"text","top":0})";

JsonPtr Parse(const char* text) {
    json_error_t error;
    return JsonPtr(json_loads(text, 0, &error));
}

std::string Dump(const json_t* value) {
    const JsonTextPtr text(json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY));
    return text ? text.get() : "<none>";
}

struct ValueCase {
    const char* path;
    DescriptorType type;
    const char* text;
    // The whole template afterwards (keys sorted), or the refusal.
    std::string expected;
    // Defaults to success, so the placing cases leave it out.
    EngineStatus status = kSuccess;
};

TEST(SetJsonValue, ConvertsTextsAndPlacesThemAtDottedPaths) {
    // "..a..b.c." places like "a.b.c" because empty segments are skipped. "abc" as an Integer
    // succeeds and leaves top at 0. "1.5e3x" as a Real reads 1500.0 with the tail ignored. An
    // Object text replaces an existing member whole, so "a.b" loses "keep". A missing last segment
    // such as "new" is created.
    const std::vector<ValueCase> cases = {
        {"top", DescriptorType::String, "secret",
         R"({"a":{"b":{"keep":1}},"s":"text","top":"secret"})"},
        {"a.b.c", DescriptorType::Integer, "42abc",
         R"({"a":{"b":{"c":42,"keep":1}},"s":"text","top":0})"},
        {"..a..b.c.", DescriptorType::Integer, "-17",
         R"({"a":{"b":{"c":-17,"keep":1}},"s":"text","top":0})"},
        {"top", DescriptorType::Integer, "abc", R"({"a":{"b":{"keep":1}},"s":"text","top":0})"},
        {"top", DescriptorType::Integer, "2147483647",
         R"({"a":{"b":{"keep":1}},"s":"text","top":2147483647})"},
        {"top", DescriptorType::Real, "1.5e3x",
         R"({"a":{"b":{"keep":1}},"s":"text","top":1500.0})"},
        {"top", DescriptorType::Boolean, "TRUE", R"({"a":{"b":{"keep":1}},"s":"text","top":true})"},
        {"top", DescriptorType::Boolean, "false",
         R"({"a":{"b":{"keep":1}},"s":"text","top":false})"},
        {"a.b", DescriptorType::Object, R"([1,{"x":2}])",
         R"({"a":{"b":[1,{"x":2}]},"s":"text","top":0})"},
        {"new", DescriptorType::Object, R"({"x":"y"})",
         R"({"a":{"b":{"keep":1}},"new":{"x":"y"},"s":"text","top":0})"},
    };
    for (const ValueCase& c : cases) {
        const JsonPtr root = Parse(kTemplate);
        ASSERT_EQ(SetJsonValue(root.get(), c.path, c.type, c.text), kSuccess)
            << c.path << " " << c.text;
        EXPECT_EQ(Dump(root.get()), c.expected) << c.path << " " << c.text;
    }
}

TEST(SetJsonValue, RefusesUnplaceablePathsAndUnconvertibleTexts) {
    // A path fails as InvalidDescriptorPath when a middle member is missing ("a.x.c"), is not an
    // object ("s", "top"), or when no segment remains ("", "..."). Conversions fail as
    // InvalidRequestBody. "True" and "true " are refused, though "TRUE" and "false" pass above. An
    // Integer must stay within 32-bit signed range: 2147483647 passes, 2147483648 fails. A Real
    // must be finite. Object texts that are broken or a bare number are refused. Text or a path
    // that is not UTF-8 gets the same code.
    const std::vector<ValueCase> cases = {
        {"a.x.c", DescriptorType::String, "v", {}, status::InvalidDescriptorPath},
        {"s.c", DescriptorType::String, "v", {}, status::InvalidDescriptorPath},
        {"top.c", DescriptorType::String, "v", {}, status::InvalidDescriptorPath},
        {"", DescriptorType::String, "v", {}, status::InvalidDescriptorPath},
        {"...", DescriptorType::String, "v", {}, status::InvalidDescriptorPath},
        {"top", DescriptorType::Boolean, "True", {}, status::InvalidRequestBody},
        {"top", DescriptorType::Boolean, "true ", {}, status::InvalidRequestBody},
        {"top", DescriptorType::Integer, "2147483648", {}, status::InvalidRequestBody},
        {"top", DescriptorType::Integer, "-99999999999999999999", {}, status::InvalidRequestBody},
        {"top", DescriptorType::Real, "1e999", {}, status::InvalidRequestBody},
        {"top", DescriptorType::Real, "nan", {}, status::InvalidRequestBody},
        {"top", DescriptorType::Object, "{broken", {}, status::InvalidRequestBody},
        {"top", DescriptorType::Object, "42", {}, status::InvalidRequestBody},
        {"top", DescriptorType::String, "\xff\xfe", {}, status::InvalidRequestBody},
        {"\xff", DescriptorType::String, "v", {}, status::InvalidRequestBody},
    };
    for (const ValueCase& c : cases) {
        // Each case parses its own template, so a refusal is compared against a copy no earlier
        // case touched.
        const JsonPtr root = Parse(kTemplate);
        EXPECT_EQ(SetJsonValue(root.get(), c.path, c.type, c.text), c.status)
            << c.path << " " << c.text;
        // A refusal leaves the template as it was.
        EXPECT_EQ(Dump(root.get()), Dump(Parse(kTemplate).get())) << c.path << " " << c.text;
    }
}

}  // namespace
}  // namespace pellan
