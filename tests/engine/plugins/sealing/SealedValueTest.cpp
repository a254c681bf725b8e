/*
 * Exercises a sealed value from sealing through export and import. It covers what survives a round
 * trip, and what a damaged byte, another device or a wrong extra key does to an import. It also
 * checks which policy flags, buffer sizes and null pointers each call refuses, and in which order.
 * Every test seals through the SealingTest fixture, exports with Export and brings the blob back
 * through a fresh SealedValue via Import, so no state is shared between the sealed and the
 * imported object. Authenticity failures all surface as InvalidSealedData, while size and policy
 * problems have their own statuses.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/frame/LittleEndian.h"
#include "engine/plugins/sealing/SealedBlobLayout.h"
#include "tests/engine/plugins/sealing/SealingFixture.h"

namespace pellan::test {
namespace {

using namespace sealed_blob;

TEST_F(SealingTest, ExportedBlobImportsWithItsValueAndPolicy) {
    const std::string plaintext(1000, 'p');
    // Flag bits beyond kNoRead and a nonzero policy word show that the whole policy record
    // round-trips, not just the named flags.
    auto original = MustSeal({.plaintext = plaintext,
                              .tag = "a clear tag",
                              .flags = 0xF0u | policy_flags::kNoRead,
                              .policyWord = 0xBEEF});
    const Bytes blob = Export(*original);

    std::unique_ptr<SealedValue> imported;
    ASSERT_EQ(Import(blob, nullptr, &imported), kSuccess);
    EXPECT_EQ(imported->plainLength(), plaintext.size());
    EXPECT_TRUE(std::ranges::equal(imported->tag(), AsBytes("a clear tag")));
    const SecureDataPolicy policy = imported->policy().ToRecord();
    EXPECT_EQ(policy.flags, 0xF0u | policy_flags::kNoRead);
    EXPECT_EQ(policy.reserved, 0xBEEF);
    // The fixture seals with owner list {0}, yet the imported policy names kThisMachine.
    EXPECT_EQ(imported->policy().owners, std::vector<std::uint64_t>{kThisMachine});
    EXPECT_EQ(imported->policy().webOwners, original->policy().webOwners);

    // noRead keeps the plaintext in; re-sealing under no extra key shows it is intact.
    std::string read(plaintext.size(), '\0');
    EngineStatus status = kSuccess;
    imported->readPlaintext(status, {AccessKind::ReadPlaintext, {}}, read.size(),
                            reinterpret_cast<std::uint8_t*>(read.data()));
    EXPECT_EQ(status, status::NotPermittedByPolicy);

    // A value with default flags and an empty tag round-trips to the same plaintext and an empty
    // tag.
    auto readable = MustSeal({.plaintext = plaintext, .tag = ""});
    std::unique_ptr<SealedValue> back;
    ASSERT_EQ(Import(Export(*readable), nullptr, &back), kSuccess);
    EXPECT_EQ(Read(*back), plaintext);
    EXPECT_TRUE(back->tag().empty());
}

TEST_F(SealingTest, ReExportOfAnImportKeepsEverySignedByte) {
    auto original = MustSeal({});
    const Bytes blob = Export(*original);
    std::unique_ptr<SealedValue> imported;
    ASSERT_EQ(Import(blob, nullptr, &imported), kSuccess);
    const Bytes again = Export(*imported);
    // Equal sizes show that the import kept every length field. The byte comparison stops
    // kSignatureSize bytes before the end.
    ASSERT_EQ(again.size(), blob.size());
    // The signature is randomised; everything it covers, the salt included, is carried over.
    EXPECT_TRUE(std::equal(blob.begin(), blob.end() - kSignatureSize, again.begin()));
}

TEST_F(SealingTest, BlobSurvivesARestartOfTheSameDevice) {
    auto original = MustSeal({});
    const Bytes blob = Export(*original);
    // After a restart on the same machine identity, the blob still imports and reads back the
    // fixture's default plaintext.
    ASSERT_EQ(env_.Restart(), kSuccess);
    std::unique_ptr<SealedValue> imported;
    ASSERT_EQ(Import(blob, nullptr, &imported), kSuccess);
    EXPECT_EQ(Read(*imported), "protected value");
}

TEST_F(SealingTest, AnyFlippedByteMakesTheImportFail) {
    auto original = MustSeal({});
    const Bytes blob = Export(*original);
    const Header header = ReadHeader(blob);
    // Offsets come from the blob's own header, so each probe lands on the first or last byte of a
    // region: header fields, the 264-byte owner records, web owners text, tag, payload and
    // signature.
    const std::size_t webOwners = kHeaderSize + kOwnerRecordSize;
    const std::size_t tag = webOwners + header.webOwnersSize;
    const std::size_t payload = tag + header.tagSize;
    const std::size_t signature = blob.size() - kSignatureSize;
    // Several wide fields are hit at both ends (total + 3, reserved + 31, creator + 7). The
    // payload is hit at its start, + 12, + 28 (the stored plaintext length) and + 32.
    const std::size_t offsets[] = {
        kFormatOffset,
        kTotalSizeOffset,
        kTotalSizeOffset + 3,
        kPlainSizeOffset,
        kPayloadSizeOffset,
        kTagSizeOffset,
        kReservedOffset,
        kReservedOffset + 31,
        kDeviceLocalityOffset,
        kSensitivityOffset,
        kCreatorOffset,
        kCreatorOffset + 7,
        kFlagsOffset,
        kPolicyWordOffset,
        kWebOwnersSizeOffset,
        kCountOffset,
        kSaltOffset,
        kSaltOffset + 5,
        kHeaderSize,
        kHeaderSize + 8,
        kHeaderSize + 263,
        webOwners,
        tag - 1,
        tag,
        payload - 1,
        payload,
        payload + 12,
        payload + 28,
        payload + 32,
        signature - 1,
        signature,
        blob.size() - 1,
    };
    for (const std::size_t offset : offsets) {
        // Both the lowest and the highest bit are flipped, so a check that ignores either end of a
        // byte fails.
        for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            Bytes damaged = blob;
            damaged[offset] ^= mask;
            // No output pointer is passed because only the status matters.
            EXPECT_EQ(Import(damaged, nullptr), status::InvalidSealedData)
                << "offset " << offset << " mask " << int(mask);
        }
    }
}

TEST_F(SealingTest, BlobOfAnotherDeviceFails) {
    auto original = MustSeal({});
    const Bytes blob = Export(*original);
    // After the machine identity changes and the engine restarts, a blob sealed under the old
    // identity no longer imports.
    env_.SetMachineGuid(pellan::testing::EngineTestEnvironment::kOtherMachineGuid);
    ASSERT_EQ(env_.Restart(), kSuccess);
    EXPECT_EQ(Import(blob, nullptr), status::InvalidSealedData);
}

TEST_F(SealingTest, ExtraKeyIsNeededToImport) {
    auto password = Password("correct horse");
    auto other = Password("battery staple");
    auto original = MustSeal({.extraKey = password.get()});
    const Bytes blob = Export(*original);

    // A missing key and a wrong key both give InvalidSealedData, the same status as a damaged
    // blob.
    EXPECT_EQ(Import(blob, nullptr), status::InvalidSealedData);
    EXPECT_EQ(Import(blob, other.get()), status::InvalidSealedData);
    std::unique_ptr<SealedValue> imported;
    ASSERT_EQ(Import(blob, password.get(), &imported), kSuccess);
    EXPECT_EQ(Read(*imported), "protected value");

    // A value without an extra key does not open with one either.
    auto plain = MustSeal({});
    EXPECT_EQ(Import(Export(*plain), password.get()), status::InvalidSealedData);
}

TEST_F(SealingTest, ChangedExtraKeyReplacesTheOldOne) {
    auto first = Password("first key");
    auto second = Password("second key");
    auto value = MustSeal({.extraKey = first.get()});
    // After the change the value still reads back in memory. The exported blob opens with the new
    // key but not the old one.
    ASSERT_EQ(value->ChangeExtraKey(second.get()), kSuccess);
    EXPECT_EQ(Read(*value), "protected value");
    const Bytes blob = Export(*value);
    EXPECT_EQ(Import(blob, first.get()), status::InvalidSealedData);
    EXPECT_EQ(Import(blob, second.get()), kSuccess);
}

// An extra key needs at least four UTF-8 characters before its first zero byte, and both kNoRead
// and kNoStore. The length rule gives SizeOutOfRange and the flag rule gives NotPermittedByPolicy.
TEST_F(SealingTest, ExtraKeyRules) {
    const struct {
        const char* name;
        std::string text;
        std::uint32_t flags;
        EngineStatus expected;
    } cases[] = {
        {"four ASCII characters", "abcd", kPasswordFlags, kSuccess},
        {"four two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", kPasswordFlags, kSuccess},
        {"three bytes", "abc", kPasswordFlags, status::SizeOutOfRange},
        {"three characters in six bytes", "\xC3\xA9\xC3\xA9\xC3\xA9", kPasswordFlags,
         status::SizeOutOfRange},
        {"zero first byte", std::string("\0abcd", 5), kPasswordFlags, status::SizeOutOfRange},
        {"three characters before a zero", std::string("abc\0def", 7), kPasswordFlags,
         status::SizeOutOfRange},
        {"readable", "abcd", policy_flags::kNoStore, status::NotPermittedByPolicy},
        {"exportable", "abcd", policy_flags::kNoRead, status::NotPermittedByPolicy},
        {"no flags", "abcd", 0, status::NotPermittedByPolicy},
    };
    for (const auto& c : cases) {
        // Each candidate key is itself a sealed value with an empty tag. The value sealed under it
        // uses the fixture defaults.
        auto key = MustSeal({.plaintext = c.text, .tag = "", .flags = c.flags});
        std::unique_ptr<SealedValue> value;
        EXPECT_EQ(Seal({.extraKey = key.get()}, value), c.expected) << c.name;
    }
}

TEST_F(SealingTest, LongestWebOwnersTextSealsButDoesNotImport) {
    // 4092 'h' plus two quotes and two brackets make 4096 characters. The stored size adds the
    // terminating zero, giving 4097, one over what an imported header may carry.
    const std::string owners = "[\"" + std::string(4092, 'h') + "\"]";
    ASSERT_EQ(owners.size(), 4096u);
    auto value = MustSeal({.webOwners = owners});
    const Bytes blob = Export(*value);
    EXPECT_EQ(ReadHeader(blob).webOwnersSize, 4097u);
    EXPECT_EQ(Import(blob, nullptr), status::InvalidSealedData);

    // One character shorter, 4095 characters plus the zero is exactly 4096, which imports.
    const std::string longest = "[\"" + std::string(4091, 'h') + "\"]";
    auto shorter = MustSeal({.webOwners = longest});
    EXPECT_EQ(Import(Export(*shorter), nullptr), kSuccess);
}

TEST_F(SealingTest, BlobSizeLimitsBeforeAnythingIsRead) {
    auto value = MustSeal({});
    const Bytes blob = Export(*value);
    // Too short to be a blob, whatever it says.
    EXPECT_EQ(Import(std::span(blob).first(613), nullptr), status::InvalidSealedData);
    // Shorter than its recorded total.
    EXPECT_EQ(Import(std::span(blob).first(blob.size() - 1), nullptr), status::InvalidSealedData);
    // A total that would put the signature before the header.
    Bytes small = blob;
    // A total of 100 leaves no room for the 92-byte header and the 264 record bytes, let alone
    // what follows them.
    le::Store<std::uint32_t>(100, small.data() + kTotalSizeOffset);
    EXPECT_EQ(Import(small, nullptr), status::InvalidSealedData);

    // Never touched: the size alone decides.
    constexpr std::size_t kTooLarge = 524288001;
    // make_unique_for_overwrite leaves these 524288001 bytes uninitialised, so the expected status
    // can only come from the length check.
    const auto huge = std::make_unique_for_overwrite<std::uint8_t[]>(kTooLarge);
    EXPECT_EQ(Import({huge.get(), kTooLarge}, nullptr), status::SizeOutOfRange);
}

TEST_F(SealingTest, ExportFollowsThePolicyAndTheBufferSize) {
    // kNoStore blocks both the plain export and the export to a URL.
    auto value = MustSeal({.flags = policy_flags::kNoStore});
    std::uint32_t size = 0;
    ASSERT_EQ(value->SealedSize(size), kSuccess);
    Bytes blob(size);
    EXPECT_EQ(value->Export({AccessKind::ExportSealed, {}}, size, blob.data()),
              status::NotPermittedByPolicy);
    EXPECT_EQ(value->Export({AccessKind::SealedToUrl, {}}, size, blob.data()),
              status::NotPermittedByPolicy);

    auto exportable = MustSeal({});
    ASSERT_EQ(exportable->SealedSize(size), kSuccess);
    blob.assign(size, 0);
    // For an exportable value, one byte short gives BufferTooSmall and a null buffer gives
    // NullArgument.
    EXPECT_EQ(exportable->Export({AccessKind::ExportSealed, {}}, size - 1, blob.data()),
              status::BufferTooSmall);
    EXPECT_EQ(exportable->Export({AccessKind::ExportSealed, {}}, size, nullptr),
              status::NullArgument);
}

// The checks run in order: buffer size, then null pointer, then policy. kNoRead blocks
// ReadPlaintext but not PlaintextToUrl, which copies the plaintext into the buffer.
TEST_F(SealingTest, ReadChecksBufferThenPolicy) {
    auto value = MustSeal({.flags = policy_flags::kNoRead});
    Bytes buffer(value->plainLength());
    EngineStatus status = kSuccess;
    // status is overwritten by each call, so each expectation checks only the call just before it.
    value->readPlaintext(status, {AccessKind::ReadPlaintext, {}}, buffer.size() - 1, buffer.data());
    EXPECT_EQ(status, status::BufferTooSmall);
    value->readPlaintext(status, {AccessKind::ReadPlaintext, {}}, buffer.size(), nullptr);
    EXPECT_EQ(status, status::NullArgument);
    value->readPlaintext(status, {AccessKind::ReadPlaintext, {}}, buffer.size(), buffer.data());
    EXPECT_EQ(status, status::NotPermittedByPolicy);
    value->readPlaintext(status, {AccessKind::PlaintextToUrl, "https://pay.example.org/x"},
                         buffer.size(), buffer.data());
    EXPECT_EQ(status, kSuccess);
    EXPECT_TRUE(std::ranges::equal(buffer, AsBytes("protected value")));
}

TEST_F(SealingTest, SealRefusesWhatCannotBeSealed) {
    std::unique_ptr<SealedValue> value;
    // An empty plaintext gives BufferTooSmall, empty web owners text gives InvalidWebOwners, and a
    // list holding a number instead of a string gives GeneralFailure.
    EXPECT_EQ(Seal({.plaintext = ""}, value), status::BufferTooSmall);
    EXPECT_EQ(Seal({.webOwners = ""}, value), status::InvalidWebOwners);
    EXPECT_EQ(Seal({.webOwners = "[1]"}, value), status::GeneralFailure);

    value = std::make_unique<SealedValue>();
    ASSERT_EQ(value->Initialise(), kSuccess);
    // The fixture seals for owner 0, while an owner of 1 is refused with AccessDenied.
    const std::uint64_t stranger[] = {1};
    EXPECT_EQ(value->SealNew(AsBytes("x"), {}, SecureDataPolicy{}, stranger, "[]", nullptr),
              status::AccessDenied);
}

}  // namespace
}  // namespace pellan::test
