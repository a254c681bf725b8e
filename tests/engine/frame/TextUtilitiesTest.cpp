/*
 * Table-driven checks of the bounded text helpers and the strict UTF-8/UTF-16 converters.
 * FormatText must return the count written, or -1 with an empty string rather than a cut-off one.
 * CopyAtOffset must write only when offset plus count fits the capacity. Each converter must
 * return nullopt for malformed input and for a null pointer. Both the string overload and the
 * NUL-terminated overload are run on every case, so the two must agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "engine/frame/BoundedText.h"
#include "engine/frame/TextConversion.h"

namespace pellan {
namespace {

TEST(FormatTextTest, ReturnsCountOrMinusOneWhenItDoesNotFit) {
    char buffer[8];
    // "12_ab" is five characters, so the count returned leaves out the terminator.
    EXPECT_EQ(FormatText(buffer, sizeof buffer, "%u_%s", 12u, "ab"), 5);
    EXPECT_STREQ(buffer, "12_ab");
    // Seven characters and the terminator fill the buffer exactly.
    EXPECT_EQ(FormatText(buffer, sizeof buffer, "%s", "1234567"), 7);
    EXPECT_STREQ(buffer, "1234567");
    // Eight characters plus the terminator need nine bytes, one more than the buffer holds.
    EXPECT_EQ(FormatText(buffer, sizeof buffer, "%s", "12345678"), -1);
    EXPECT_STREQ(buffer, "") << "a cut-off text must not be left behind";
    // A zero capacity or a null buffer is refused with -1.
    EXPECT_EQ(FormatText(buffer, 0, "x"), -1);
    EXPECT_EQ(FormatText(nullptr, 8, "x"), -1);
}

TEST(CopyAtOffsetTest, CopiesOnlyWithinCapacity) {
    struct Case {
        const char* name;
        bool nullBuffer;
        bool nullSource;
        std::size_t offset;
        std::size_t count;
        bool expected;
    };
    // The capacity is 8 in every case; the ninth byte exists only so a refused copy can be
    // compared as a string. "up to the end" is 4+4=8 and allowed, while "one past the end" is
    // 5+4=9 and refused. Offset 8 with count 0 is allowed, but offset 9 is refused even with
    // nothing to copy. In "count that wraps", 1+SIZE_MAX wraps round to 0 and must still be
    // refused.
    const Case cases[] = {
        {"inside", false, false, 2, 3, true},
        {"up to the end", false, false, 4, 4, true},
        {"nothing at the end", false, false, 8, 0, true},
        {"one past the end", false, false, 5, 4, false},
        {"offset beyond capacity", false, false, 9, 0, false},
        {"count that wraps", false, false, 1, SIZE_MAX, false},
        {"null buffer", true, false, 0, 1, false},
        {"null source", false, true, 0, 1, false},
    };
    const char source[] = "ABCDEFGH";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[9] = "........";
        EXPECT_EQ(CopyAtOffset(c.nullBuffer ? nullptr : buffer, c.offset, 8,
                               c.nullSource ? nullptr : source, c.count),
                  c.expected);
        if (c.expected) {
            // Only the count bytes starting at offset are compared with the source.
            EXPECT_EQ(std::memcmp(buffer + c.offset, source, c.count), 0);
        } else {
            EXPECT_STREQ(buffer, "........") << "a refused copy writes nothing";
        }
    }
}

TEST(TextConversionTest, Utf16ToUtf8IsStrict) {
    struct Case {
        const char* name;
        std::u16string input;
        std::optional<std::string> expected;
    };
    // The literal in "high surrogate before a letter" is split so that the a is not read as a
    // further hex digit of the \x escape. A high surrogate needs a low one right after it; a
    // letter, the end of the text, or a reversed order all make the input invalid.
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"storage", "storage"},
        {"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"high surrogate alone at the end", u"a\xD83D", std::nullopt},
        {"high surrogate before a letter",
         u"\xD83D"
         u"a",
         std::nullopt},
        {"low surrogate alone", u"\xDE00", std::nullopt},
        {"pair in the wrong order", u"\xDE00\xD83D", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c_str() reaches the pointer overload; no input contains a NUL, so both overloads see the
        // same text.
        EXPECT_EQ(Utf16ToUtf8(c.input), c.expected);
        EXPECT_EQ(Utf16ToUtf8(c.input.c_str()), c.expected);
    }
    // The cast selects the char16_t pointer overload for the null case.
    EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), std::nullopt);
}

TEST(TextConversionTest, Utf8ToUtf16IsStrict) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::u16string> expected;
    };
    // A byte-order mark is kept as an ordinary character. U+10FFFF is accepted, but one above it
    // is refused. Also refused: an encoded surrogate, overlong forms of '/' and NUL, a three-byte
    // sequence cut after two bytes, a stray continuation byte, and a byte that never occurs in
    // UTF-8.
    const Case cases[] = {
        {"empty", "", u""},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {"byte-order mark kept",
         "\xEF\xBB\xBF"
         "a",
         u"\uFEFFa"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"overlong NUL", "\xC0\x80", std::nullopt},
        {"truncated sequence", "ab\xE2\x82", std::nullopt},
        {"lone continuation byte", "\x80", std::nullopt},
        {"invalid byte", "\xFF", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.input), c.expected);
        EXPECT_EQ(Utf8ToUtf16(c.input.c_str()), c.expected);
    }
    EXPECT_EQ(Utf8ToUtf16(static_cast<const char*>(nullptr)), std::nullopt);
}

}  // namespace
}  // namespace pellan
