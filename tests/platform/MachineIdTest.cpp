/*
 * Tests turning machine-id contents into lower-case GUID text. Exactly 32 hex digits, with at most
 * one trailing newline, are split into groups of 8-4-4-4-12. Anything else gives nullopt,
 * including wrong lengths, non-hex characters, CR LF, a leading space and an embedded zero byte.
 * The file tests cover reading, an over-long file, a missing path and a directory path. The
 * override variable replaces the default path only when it is non-empty.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/MachineId.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/platform/TempFolder.h"

namespace pellan {
namespace {

TEST(MachineIdText, BecomesLowerCaseGuidText) {
    struct Case {
        const char* content;
        const char* guid;
    };
    // Upper-case input is lowered, and the newline is optional: each case splits as
    // 01234567-89ab-cdef-0123-456789abcdef.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef\n", "01234567-89ab-cdef-0123-456789abcdef"},
        {"0123456789abcdef0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
        {"0123456789ABCDEF0123456789ABCDEF\n", "01234567-89ab-cdef-0123-456789abcdef"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MachineIdToGuidText(c.content), std::optional<std::string>(c.guid)) << c.content;
    }
}

TEST(MachineIdText, RefusesAnythingButThirtyTwoDigits) {
    // The last entry is built with an explicit length of 32, so its zero byte stays inside the
    // string. Read as a C string, it would stop after 16 digits.
    const std::string malformed[] = {
        "",
        "\n",
        "uninitialized\n",
        "0123456789abcdef0123456789abcde\n",     // 31 digits
        "0123456789abcdef0123456789abcdef0\n",   // 33 digits
        "0123456789abcdef0123456789abcdeg\n",    // not hexadecimal
        "01234567-89ab-cdef-0123-456789abcdef",  // already a GUID
        "0123456789abcdef0123456789abcdef\n\n",  // two newlines
        "0123456789abcdef0123456789abcdef\r\n",
        " 0123456789abcdef0123456789abcdef",
        std::string("0123456789abcdef\0"
                    "123456789abcdef",
                    32),
    };
    for (const std::string& content : malformed) {
        EXPECT_EQ(MachineIdToGuidText(content), std::nullopt) << content;
    }
}

TEST(MachineIdFile, IsReadAndConverted) {
    testing::TempFolder folder;
    const auto file = folder.path() / "machine-id";
    testing::WriteFile(file, "fedcba9876543210fedcba9876543210\n");
    EXPECT_EQ(ReadMachineIdGuidText(file),
              std::optional<std::string>("fedcba98-7654-3210-fedc-ba9876543210"));

    // A long file must not be accepted by reading only its beginning.
    testing::WriteFile(file, "fedcba9876543210fedcba9876543210\n" + std::string(100, 'a'));
    EXPECT_EQ(ReadMachineIdGuidText(file), std::nullopt);

    EXPECT_EQ(ReadMachineIdGuidText(folder.path() / "missing"), std::nullopt);
    // A directory must give nullopt rather than being treated as an empty file.
    EXPECT_EQ(ReadMachineIdGuidText(folder.path()), std::nullopt);
}

TEST(MachineIdFile, PathCanBeRedirected) {
    // Restores the variable when the test ends, so later tests see the original path.
    testing::ScopedEnvironment environment;
    environment.Set("QUOLM_MACHINE_ID_FILE", "/tmp/elsewhere");
    EXPECT_EQ(MachineIdFilePath(), "/tmp/elsewhere");
    // An empty value counts as unset and falls back to the default path.
    environment.Set("QUOLM_MACHINE_ID_FILE", "");
    EXPECT_EQ(MachineIdFilePath(), "/etc/machine-id");
    environment.Unset("QUOLM_MACHINE_ID_FILE");
    EXPECT_EQ(MachineIdFilePath(), "/etc/machine-id");
}

}  // namespace
}  // namespace pellan
