/*
 * Checks EngineSettings storage and the conversion of the data-directory setting to UTF-8. Set
 * copies the bytes it is given and refuses values longer than a setting's limit, storing nothing
 * on refusal. Find returns the stored buffer or null. The data-directory tests write through
 * SetEngineSetting into the engine's global settings and read back through GetDataDirectoryUtf8,
 * so the fixture saves and restores those settings around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/frame/DataDirectory.h"
#include "engine/frame/EngineSettings.h"
#include "engine/frame/EngineState.h"

namespace pellan {
namespace {

TEST(EngineSettingsTest, BindingSettingsRefuseLongValues) {
    struct Case {
        std::uint32_t number;
        std::size_t length;
        EngineStatus expected;
    };
    // Each setting has its own limit: 1024 bytes pass and 1025 fail for the two binding settings,
    // the data directory accepts 4096, and an empty allow-list value is stored with size 0.
    const Case cases[] = {
        {setting::FolderName, 1024, kSuccess},
        {setting::FolderName, 1025, status::GeneralFailure},
        {setting::MachineGuid, 1024, kSuccess},
        {setting::MachineGuid, 1025, status::GeneralFailure},
        {setting::DataDirectory, 4096, kSuccess},
        {setting::UrlAllowListFirst, 0, kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.number << " with " << c.length << " bytes");
        EngineSettings settings;
        // Every value is one repeated byte, so only the length matters.
        const std::vector<std::uint8_t> bytes(c.length, 0x41);
        EXPECT_EQ(settings.Set(c.number, bytes.data(), bytes.size()), c.expected);
        const SecureBuffer* stored = settings.Find(c.number);
        if (c.expected == kSuccess) {
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->size(), c.length);
        } else {
            EXPECT_EQ(stored, nullptr);
        }
    }
}

TEST(EngineSettingsTest, StoresACopyAndALaterValueReplacesIt) {
    EngineSettings settings;
    char value[] = "abc";
    // 258 keeps an odd byte length.
    ASSERT_EQ(settings.Set(setting::FolderName, value, 3), kSuccess);
    // Changing the caller's array after Set must not reach the stored value, which shows that Set
    // keeps its own copy.
    value[0] = 'x';
    EXPECT_EQ(settings.Find(setting::FolderName)->view(), "abc");
    ASSERT_EQ(settings.Set(setting::FolderName, "de", 2), kSuccess);
    EXPECT_EQ(settings.Find(setting::FolderName)->view(), "de");
    EXPECT_EQ(settings.Find(setting::MachineGuid), nullptr);
    EXPECT_EQ(settings.Set(setting::MachineGuid, nullptr, 4), status::NullArgument);
}

// Setting 257 as start-up stores it: UTF-16LE with its terminator.
std::vector<std::uint8_t> Utf16Setting(std::u16string_view text, bool terminate = true) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        // Low byte first, then high byte; for example, u'/' (0x002F) becomes 2F 00.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (terminate) {
        bytes.insert(bytes.end(), {0, 0});
    }
    return bytes;
}

class DataDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = Engine().settings; }
    void TearDown() override { Engine().settings = saved_; }

    void Store(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(SetEngineSetting(setting::DataDirectory, bytes.data(), bytes.size()), kSuccess);
    }

    EngineSettings saved_;
};

TEST_F(DataDirectoryTest, ConvertsTheSettingToUtf8) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> setting;
        EngineStatus expected;
        std::string text;
    };
    // This is one code unit short of the buffer, so its ASCII UTF-8 form fills every byte but the
    // last, which the terminator takes.
    const std::u16string longest(kDataDirectoryUtf8Capacity - 1, u'd');
    // The full case expects 259 bytes. So 258 'd' plus one two-byte UTF-8 character is one byte
    // over, just like the case with one more 'd', and both fail.
    const Case cases[] = {
        {"plain path", Utf16Setting(u"/var/lib/quolm"), kSuccess, "/var/lib/quolm"},
        {"non-ASCII", Utf16Setting(u"/home/j\u00F6rg/\U0001F512"), kSuccess,
         "/home/j\xC3\xB6rg/\xF0\x9F\x94\x92"},
        {"fills the buffer", Utf16Setting(longest), kSuccess, std::string(259, 'd')},
        {"one byte too long", Utf16Setting(longest + u"d"), status::GeneralFailure, ""},
        {"two bytes of UTF-8 at the end too long",
         Utf16Setting(std::u16string(258, u'd') + u"\u00F6"), status::GeneralFailure, ""},
        {"unpaired surrogate", Utf16Setting(u"/x\xD800/y"), status::GeneralFailure, ""},
        {"odd byte count", {'/', 0, 'x'}, status::GeneralFailure, ""},
        {"no terminator", Utf16Setting(u"/srv", false), kSuccess, "/srv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.setting);
        char buffer[kDataDirectoryUtf8Capacity];
        // Pre-filling with 'z' means strnlen stops early only if the call wrote a terminator. An
        // expected empty text therefore requires a failing call to leave a terminator at the
        // start.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(GetDataDirectoryUtf8(buffer), c.expected);
        EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.text);
    }
}

TEST_F(DataDirectoryTest, NullBufferAndMissingSetting) {
    // With all settings cleared there is no data directory, which gives GeneralFailure. The
    // null-buffer check comes after Store so that the missing setting cannot be what answers it.
    Engine().settings = EngineSettings{};
    char buffer[kDataDirectoryUtf8Capacity];
    EXPECT_EQ(GetDataDirectoryUtf8(buffer), status::GeneralFailure);
    Store(Utf16Setting(u"/d"));
    EXPECT_EQ(GetDataDirectoryUtf8(nullptr), status::NullArgument);
}

}  // namespace
}  // namespace pellan
