/*
 * Checks Base64 encoding with padding and the standard alphabet, lenient decoding that stops at
 * the first character it cannot use, round trips over all byte values, and the strict form
 * IsValidBase64 accepts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/Base64.h"

namespace pellan {
namespace {

// Copies the decoded bytes into a string so they compare directly with text.
std::string AsText(const SecureBuffer& buffer) {
    return std::string(buffer.view());
}

TEST(Base64Encode, PadsTheLastGroup) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes.data(), c.bytes.size()), c.text) << c.bytes;
    }
}

// The first three bytes split into six-bit groups 62, 62, 63 and 63, which the standard alphabet
// writes as "+" and "/"; the zero byte then needs two padding characters.
TEST(Base64Encode, UsesTheStandardAlphabetForHighBits) {
    const std::vector<std::uint8_t> bytes = {0xFB, 0xEF, 0xFF, 0x00};
    EXPECT_EQ(Base64Encode(bytes), "++//AA==");
}

// Missing padding is accepted, a lone final character is dropped, and decoding stops at the first
// "=" or other character outside the standard alphabet, keeping what came before.
TEST(Base64Decode, IsLenient) {
    struct Case {
        std::string_view text;
        std::string_view bytes;
    };
    const Case cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYg", "foob"},  // padding dropped
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},      // a lone final character carries no byte
        {"Zm9v!Zm9v", "foo"},  // stops at a character outside the alphabet
        {"Zm9v Zm9v", "foo"},
        {"Zg==Zm9v", "f"},  // stops at the first "="
        {"=Zm9v", ""},
        {"", ""},
        {"Zm9vYmFy\n", "foobar"},
        {"Zm-_", "f"},  // the URL-safe alphabet is not accepted
        {"Zh==", "f"},  // unused low bits are ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsText(Base64Decode(c.text)), c.bytes) << c.text;
    }
}

// An embedded NUL ends decoding just as any other character outside the alphabet does.
TEST(Base64Decode, StopsAtANulInsideTheText) {
    const std::string text("Zm9v\0Zm9v", 9);
    EXPECT_EQ(AsText(Base64Decode(text)), "foo");
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
    std::vector<std::uint8_t> bytes;
    // Since 7 is odd, i * 7 covers every byte value over 256 steps, and adding i / 256 shifts each
    // later run of 256.
    for (int i = 0; i < 256 * 3 + 2; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
    }
    // The sizes cover every remainder modulo 3 and the edges around 256; size 0 skips the validity
    // check because an empty text is not valid.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 257u, 770u}) {
        const std::span<const std::uint8_t> prefix(bytes.data(), size);
        const std::string text = Base64Encode(prefix);
        EXPECT_TRUE(size == 0 || IsValidBase64(text)) << size;
        const SecureBuffer decoded = Base64Decode(text);
        ASSERT_EQ(decoded.size(), size);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), decoded.begin())) << size;
    }
}

// The strict form needs a length that is a multiple of four, only alphabet characters, and at most
// two "=" and only at the end.
TEST(IsValidBase64, ChecksTheStrictForm) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"Zm9v", true},      {"Zm9vYg==", true},
        {"Zm9vYmE=", true},  {"++//", true},
        {"", false},         {"Zm9", false},  // length not a multiple of 4
        {"Zm9vY", false},    {"Zg=", false},
        {"Z===", false},                       // at most two "="
        {"====", false},     {"Zg=a", false},  // "=" followed by another character
        {"Z=g=", false},     {"=Zm9", false},
        {"Zg==Zm9v", false},  // "=" before the end
        {"Zm9v\n", false},   {"Zm 9", false},
        {"Zm-_", false},     {std::string_view("Zm\0v", 4), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidBase64(c.text), c.valid) << c.text;
    }
}

}  // namespace
}  // namespace pellan
