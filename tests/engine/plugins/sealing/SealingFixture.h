/*
 * Shared fixture for the sealing tests. SealingTest starts a private engine environment in SetUp
 * and wraps SealedValue's Initialise, SealNew, SealedSize, Export, Import and readPlaintext in
 * one-call helpers. Each sealing or importing helper makes a fresh SealedValue and calls
 * Initialise on it before anything else.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/sealing/SealedValue.h"
#include "engine/policy/SecureDataPolicy.h"
#include "tests/support/EngineTestEnvironment.h"

namespace pellan::test {

using Bytes = std::vector<std::uint8_t>;

// Views the text's bytes without copying and keeps embedded zeros. The span is valid only while
// the text's storage lives.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Neither readable nor exportable, which is what ExtraKeyRules requires of an extra key.
inline constexpr std::uint32_t kPasswordFlags = policy_flags::kNoRead | policy_flags::kNoStore;
inline constexpr std::string_view kOwners = R"(["api.example.com","pay.example.org"])";

// A started private engine and helpers that seal, export, import and read values.
class SealingTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(env_.Start(), kSuccess); }

    // Defaults shared by most tests. Tests that read a value back expect the default plaintext.
    struct Sealing {
        std::string_view plaintext = "protected value";
        std::string_view tag = "tag bytes";
        std::uint32_t flags = 0;
        std::uint16_t policyWord = 0;
        std::string_view webOwners = kOwners;
        SecureDataSource* extraKey = nullptr;
    };

    static EngineStatus Seal(const Sealing& s, std::unique_ptr<SealedValue>& value) {
        value = std::make_unique<SealedValue>();
        const EngineStatus status = value->Initialise();
        if (IsError(status)) {
            return status;
        }
        // The policy word goes into the record's last field, which comes back as policy.reserved
        // after an import.
        const SecureDataPolicy record{0, 0, 0, s.flags, s.policyWord};
        // Every value the fixture seals has the single owner 0.
        const std::uint64_t owners[] = {0};
        return value->SealNew(AsBytes(s.plaintext), AsBytes(s.tag), record, owners, s.webOwners,
                              s.extraKey);
    }

    static std::unique_ptr<SealedValue> MustSeal(const Sealing& s) {
        std::unique_ptr<SealedValue> value;
        // EXPECT rather than ASSERT, so the value is returned even when sealing failed.
        EXPECT_EQ(Seal(s, value), kSuccess);
        return value;
    }

    // An extra key: a value that may be neither read nor exported.
    static std::unique_ptr<SealedValue> Password(std::string_view text) {
        return MustSeal({.plaintext = text, .tag = "", .flags = kPasswordFlags});
    }

    static Bytes Export(SealedValue& value) {
        std::uint32_t size = 0;
        EXPECT_EQ(value.SealedSize(size), kSuccess);
        Bytes blob(size);
        EXPECT_EQ(value.Export({AccessKind::ExportSealed, {}}, size, blob.data()), kSuccess);
        return blob;
    }

    static EngineStatus Import(std::span<const std::uint8_t> blob, SecureDataSource* extraKey,
                               std::unique_ptr<SealedValue>* imported = nullptr) {
        auto value = std::make_unique<SealedValue>();
        EngineStatus status = value->Initialise();
        if (!IsError(status)) {
            status = value->Import(blob, extraKey);
        }
        // The value is handed out even when Initialise or Import failed.
        if (imported != nullptr) {
            *imported = std::move(value);
        }
        return status;
    }

    static std::string Read(SealedValue& value) {
        // The buffer is sized from plainLength, so the read must fill exactly that many bytes.
        std::string plain(value.plainLength(), '\0');
        EngineStatus status = kSuccess;
        value.readPlaintext(status, {AccessKind::ReadPlaintext, {}}, plain.size(),
                            reinterpret_cast<std::uint8_t*>(plain.data()));
        EXPECT_EQ(status, kSuccess);
        return plain;
    }

    pellan::testing::EngineTestEnvironment env_;
};

}  // namespace pellan::test
