/*
 * Checks ParseDescriptorList, which turns a JSON array of descriptor objects into DataDescriptor
 * entries and reports one status for the whole list. The first test feeds malformed lists and
 * expects a refusal code for each. The second reads back members and their defaults from a list
 * that is accepted. The third shows an empty array clearing the output vector. InstanceID must be
 * a positive whole number that fits 64 bits, and Path a string of at most kMaxDescriptorPathLength
 * characters. Type, Format and Location, when given as strings, must name known values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/plugins/descriptors/DataDescriptor.h"

namespace pellan {
namespace {

// One malformed list: name labels a failing expectation, text is the whole list as the parser sees
// it, and expected is the status it must report.
struct ListCase {
    const char* name;
    std::string text;
    EngineStatus expected;
};

TEST(DescriptorList, MalformedListsAreRefusedWithTheirCode) {
    // One character over the limit; a too-long Path gets its own code, InvalidDescriptorPath,
    // rather than InvalidDescriptor.
    const std::string longPath(kMaxDescriptorPathLength + 1, 'p');
    const std::vector<ListCase> cases = {
        {"not JSON", "[", status::InvalidDescriptor},
        {"an object, not an array", R"({"InstanceID":43,"Path":"a"})", status::InvalidDescriptor},
        {"element not an object", R"([43])", status::InvalidDescriptor},
        {"no InstanceID", R"([{"Path":"a"}])", status::InvalidDescriptor},
        {"InstanceID 0", R"([{"InstanceID":0,"Path":"a"}])", status::InvalidDescriptor},
        {"InstanceID a fraction below 1", R"([{"InstanceID":0.5,"Path":"a"}])",
         status::InvalidDescriptor},
        {"InstanceID negative", R"([{"InstanceID":-43,"Path":"a"}])", status::InvalidDescriptor},
        {"InstanceID beyond 64 bits", R"([{"InstanceID":1e30,"Path":"a"}])",
         status::InvalidDescriptor},
        {"InstanceID a string", R"([{"InstanceID":"43","Path":"a"}])", status::InvalidDescriptor},
        {"no Path", R"([{"InstanceID":43}])", status::InvalidDescriptor},
        {"Path a number", R"([{"InstanceID":43,"Path":7}])", status::InvalidDescriptor},
        {"Path too long", R"([{"InstanceID":43,"Path":")" + longPath + R"("}])",
         status::InvalidDescriptorPath},
        {"unknown Type", R"([{"InstanceID":43,"Path":"a","Type":"integer"}])",
         status::InvalidDescriptor},
        {"unknown Format", R"([{"InstanceID":43,"Path":"a","Format":"PLAINTEXT"}])",
         status::InvalidDescriptor},
        {"Location Body", R"([{"InstanceID":43,"Path":"a","Location":"Body"}])",
         status::InvalidDescriptor},
        {"a bad second element", R"([{"InstanceID":43,"Path":"a"},{"InstanceID":43}])",
         status::InvalidDescriptor},
    };
    // A fresh output vector for each case keeps the cases independent; the last case shows that
    // one bad element refuses the whole list even after a valid one.
    for (const ListCase& c : cases) {
        std::vector<DataDescriptor> parsed;
        EXPECT_EQ(ParseDescriptorList(c.text, parsed), c.expected) << c.name;
    }
}

TEST(DescriptorList, MembersTakeTheirValuesOrDefaults) {
    const std::string longest(kMaxDescriptorPathLength, 'p');
    // The second InstanceID is 4294967339, that is 2^32 + 43, so it reads back right only if all
    // 64 bits are kept. The third is the whole-valued real 44.0, accepted as 44, whereas 0.5 was
    // refused in the first test. The fourth Path is exactly at the length limit.
    const std::string text = R"([
        {"InstanceID": 43, "Path": "a.b"},
        {"InstanceID": 4294967339, "Path": "X-Key", "Type": "Integer",
         "Format": "SECURE_DATA_SEALED_DATA_UNDECORATED", "Location": "headers"},
        {"InstanceID": 44.0, "Path": "r", "Type": 1, "Format": ["x"], "Location": null},
        {"InstanceID": 45, "Path": ")" +
                             longest + R"(", "Type": "Boolean",
         "Format": "REGULAR_PLAINTEXT"}
    ])";
    std::vector<DataDescriptor> parsed;
    ASSERT_EQ(ParseDescriptorList(text, parsed), kSuccess);
    ASSERT_EQ(parsed.size(), 4u);

    // A descriptor giving only InstanceID and Path gets the defaults: String type,
    // PlaintextUndecorated format and Body location.
    EXPECT_EQ(parsed[0].instance, 43u);
    EXPECT_EQ(parsed[0].path, "a.b");
    EXPECT_EQ(parsed[0].type, DescriptorType::String);
    EXPECT_EQ(parsed[0].format, DescriptorFormat::PlaintextUndecorated);
    EXPECT_EQ(parsed[0].location, DescriptorLocation::Body);

    EXPECT_EQ(parsed[1].instance, (1ull << 32) | 43u);
    EXPECT_EQ(parsed[1].type, DescriptorType::Integer);
    EXPECT_EQ(parsed[1].format, DescriptorFormat::SealedUndecorated);
    // Lowercase "headers" maps to Headers, while "Body" with a capital was refused in the first
    // test.
    EXPECT_EQ(parsed[1].location, DescriptorLocation::Headers);

    // Members of another JSON type count as absent.
    EXPECT_EQ(parsed[2].instance, 44u);
    EXPECT_EQ(parsed[2].type, DescriptorType::String);
    EXPECT_EQ(parsed[2].format, DescriptorFormat::PlaintextUndecorated);
    EXPECT_EQ(parsed[2].location, DescriptorLocation::Body);

    // Exactly kMaxDescriptorPathLength characters is still accepted, so the limit is inclusive.
    EXPECT_EQ(parsed[3].path.size(), kMaxDescriptorPathLength);
    EXPECT_EQ(parsed[3].type, DescriptorType::Boolean);
    EXPECT_EQ(parsed[3].format, DescriptorFormat::RegularPlaintext);
}

TEST(DescriptorList, EmptyArrayGivesNoDescriptors) {
    // Starts with one element so the test can see that a successful parse of "[]" clears what the
    // vector held.
    std::vector<DataDescriptor> parsed(1);
    EXPECT_EQ(ParseDescriptorList("[]", parsed), kSuccess);
    EXPECT_TRUE(parsed.empty());
}

}  // namespace
}  // namespace pellan
