/*
 * Pins the byte layout of an exported sealed blob and the rules around it: where each header field
 * sits, what the associated data covers, which imported headers are accepted, how VerifyBlob and
 * SignBlob order their checks, the layout of the key-derivation block and how extra-key text is
 * counted. Each test builds bytes through the fixture or the sealing helpers, then reads them back
 * with little-endian loads at fixed offsets. A field that moves breaks these tests before it
 * breaks stored blobs. Sha256 and At are local helpers that only read the bytes under test.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/frame/LittleEndian.h"
#include "engine/plugins/crypto/CryptoProvider.h"
#include "engine/plugins/sealing/AssociatedData.h"
#include "engine/plugins/sealing/ExtraKeyText.h"
#include "engine/plugins/sealing/SealedBlobLayout.h"
#include "engine/plugins/sealing/SealingKdfBlock.h"
#include "tests/engine/plugins/sealing/SealingFixture.h"

namespace pellan::test {
namespace {

using namespace sealed_blob;

// Returns the 32-byte SHA-256 of data through OpenSSL's one-shot EVP_Digest. A failed call is
// recorded as a test failure, but the buffer is still returned.
Bytes Sha256(std::span<const std::uint8_t> data) {
    Bytes digest(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr),
              1);
    return digest;
}

template <typename T>
T At(const Bytes& blob, std::size_t offset) {
    // No bounds check, so callers stay inside blob by first asserting its size.
    return le::Load<T>(blob.data() + offset);
}

TEST_F(SealingTest, ExportedHeaderMatchesTheLayout) {
    const std::string_view plaintext = "twenty-one characters";
    const std::string_view tag = "tag";
    // The 0x100 bit beyond kNoRead shows that the flags word is stored whole. The 0x1234 policy
    // word is checked at offset 76.
    auto value = MustSeal({.plaintext = plaintext,
                           .tag = tag,
                           .flags = policy_flags::kNoRead | 0x100u,
                           .policyWord = 0x1234});
    const Bytes blob = Export(*value);
    // The owners text is stored with its terminating zero, so its recorded size is kOwners.size()
    // + 1.
    const std::string owners = std::string(kOwners) + '\0';
    // 348 is the 92-byte header plus the 256 bytes that follow the payload, and 264 is the owner
    // record area. The payload is the plaintext plus 32. Here that gives 348 + 264 + owners.size()
    // + 3 + 21 + 32.
    const std::size_t total = 348 + 264 + owners.size() + tag.size() + plaintext.size() + 32;
    ASSERT_EQ(blob.size(), total);

    // Offsets 0, 4, 8, 12 and 16 hold the format number, total size, plain size, payload size and
    // tag size.
    EXPECT_EQ(At<std::uint32_t>(blob, 0), 1u);
    EXPECT_EQ(At<std::uint32_t>(blob, 4), total);
    EXPECT_EQ(At<std::uint32_t>(blob, 8), plaintext.size());
    EXPECT_EQ(At<std::uint32_t>(blob, 12), plaintext.size() + 32);
    EXPECT_EQ(At<std::uint32_t>(blob, 16), tag.size());
    // Bytes 20..52 are a 32-byte reserved area. They are followed by a 4-byte device locality at
    // 52, an 8-byte field at 56 and an 8-byte creator at 64, all zero for a value sealed here.
    EXPECT_TRUE(std::all_of(blob.begin() + 20, blob.begin() + 52, [](auto b) { return b == 0; }));
    EXPECT_EQ(At<std::int32_t>(blob, 52), 0);
    EXPECT_EQ(At<std::uint64_t>(blob, 56), 0u);
    EXPECT_EQ(At<std::uint64_t>(blob, 64), 0u);
    // Flags sit at 72, the 16-bit policy word at 76, the web owners size at 78 and the owner count
    // at 82.
    EXPECT_EQ(At<std::uint32_t>(blob, 72), policy_flags::kNoRead | 0x100u);
    EXPECT_EQ(At<std::uint16_t>(blob, 76), 0x1234);
    EXPECT_EQ(At<std::uint32_t>(blob, 78), owners.size());
    EXPECT_EQ(At<std::uint32_t>(blob, 82), 1u);
    // Bytes 86..92, the salt, are checked by the re-export test.

    EXPECT_EQ(At<std::uint64_t>(blob, 92), 0u);
    // The 264-byte owner record area starts right after the 92-byte header, and the web owners
    // text follows it.
    const std::size_t ownersAt = 92 + 264;
    EXPECT_EQ(std::string(blob.begin() + ownersAt, blob.begin() + ownersAt + owners.size()),
              owners);
    const std::size_t tagAt = ownersAt + owners.size();
    EXPECT_EQ(std::string(blob.begin() + tagAt, blob.begin() + tagAt + tag.size()), tag);
    const std::size_t payloadAt = tagAt + tag.size();
    // Bytes 28..32 of the payload repeat the plaintext length.
    EXPECT_EQ(At<std::uint32_t>(blob, payloadAt + 28), plaintext.size());

    // The associated data repeats the header without the salt, then the records, the web
    // owners text and the tag's digest.
    SecureBuffer aad;
    EngineStatus status = kSuccess;
    value->buildAssociatedData(status, aad);
    ASSERT_EQ(status, kSuccess);
    // Traced for this blob, the expected data is 86 header bytes, then 264 + owners.size() bytes,
    // then 32 digest bytes.
    Bytes expected(blob.begin(), blob.begin() + 86);
    expected.insert(expected.end(), blob.begin() + 92, blob.begin() + tagAt);
    const Bytes digest = Sha256(AsBytes(tag));
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_TRUE(std::ranges::equal(aad.span(), expected));
}

// A tag changes the associated data in only three places: its size at offset 16, the total at
// offset 4, and a trailing 32-byte SHA-256. An empty tag adds no digest at all.
TEST(AssociatedDataTest, TagContributesOnlyItsDigest) {
    CryptoPrimitives* primitives = GetCryptoPrimitives();
    ASSERT_NE(primitives, nullptr);
    AccessPolicy policy;
    policy.flags = 3;
    const Bytes records(264, 0xAB);
    // Three bytes: the two brackets plus the terminating zero, as the sealed format stores the
    // owners text.
    const std::string owners("[]", 3);
    AssociatedDataParts parts{5, &policy, records, AsBytes(owners), {}};

    SecureBuffer untagged;
    ASSERT_EQ(BuildAssociatedData(parts, *primitives, untagged), kSuccess);
    // With no tag, the size is 86 header bytes + 264 record bytes + 3 owners bytes, with no
    // digest.
    ASSERT_EQ(untagged.size(), 86u + 264 + 3);
    EXPECT_EQ(le::Load<std::uint32_t>(untagged.data() + 16), 0u);

    const Bytes tag(1000, 0x5A);
    parts.tag = tag;
    SecureBuffer tagged;
    ASSERT_EQ(BuildAssociatedData(parts, *primitives, tagged), kSuccess);
    ASSERT_EQ(tagged.size(), untagged.size() + 32);
    EXPECT_EQ(le::Load<std::uint32_t>(tagged.data() + 16), 1000u);
    // Beyond the tag size and the total, the two agree byte for byte.
    EXPECT_TRUE(std::equal(untagged.begin() + 86, untagged.end(), tagged.begin() + 86));
    // The total grows by the full tag size even though only 32 digest bytes are appended. So the
    // total counts the blob's stored tag, not the associated data's own length.
    EXPECT_EQ(le::Load<std::uint32_t>(tagged.data() + 4),
              le::Load<std::uint32_t>(untagged.data() + 4) + 1000);
    EXPECT_TRUE(std::ranges::equal(std::span(tagged.span()).last(32), Sha256(tag)));

    // A record span of 263 bytes, one short of 264, is refused. tagged is reused as the output
    // buffer.
    parts.ownerRecords = std::span(records).first(263);
    EXPECT_EQ(BuildAssociatedData(parts, *primitives, tagged), status::GeneralFailure);
}

// Each case changes one field of an otherwise acceptable header. sizeFollows recomputes totalSize
// so that only the changed rule is tested, while the last two cases keep a total that no longer
// matches.
TEST(SealedHeaderTest, RulesOfAnImportedHeader) {
    const auto good = [] {
        Header h;
        h.count = 1;
        h.webOwnersSize = 3;
        h.tagSize = 0;
        h.payloadSize = 33;
        // 348 + 264 + 3 + 33 = 648: one owner record area, 3 web owners bytes, no tag and a
        // 33-byte payload.
        h.totalSize = 348 + 264 + 3 + 33;
        return h;
    };
    const struct {
        const char* name;
        void (*change)(Header&);
        bool sizeFollows;
        bool accepted;
    } cases[] = {
        {"as written", [](Header&) {}, true, true},
        {"two owners", [](Header& h) { h.count = 2; }, true, false},
        {"no owner", [](Header& h) { h.count = 0; }, true, false},
        {"device locality", [](Header& h) { h.deviceLocality = 1; }, true, false},
        {"web owners 4096", [](Header& h) { h.webOwnersSize = 4096; }, true, true},
        {"web owners 4097", [](Header& h) { h.webOwnersSize = 4097; }, true, false},
        {"payload 28", [](Header& h) { h.payloadSize = 28; }, true, true},
        {"payload 27", [](Header& h) { h.payloadSize = 27; }, true, false},
        {"tag limit", [](Header& h) { h.tagSize = 0x19000000; }, true, true},
        {"tag over limit", [](Header& h) { h.tagSize = 0x19000001; }, true, false},
        {"total disagrees", [](Header& h) { h.totalSize += 1; }, false, false},
        {"sizes overflow", [](Header& h) { h.payloadSize = h.tagSize = 0xFFFFFFF0u; }, false,
         false},
    };
    for (const auto& c : cases) {
        Header h = good();
        c.change(h);
        std::uint32_t size = h.totalSize;
        if (c.sizeFollows) {
            // TotalSize's optional result is dereferenced only for cases marked sizeFollows, so
            // the overflowing case never reaches it.
            size = h.totalSize = *TotalSize(h.count, h.webOwnersSize, h.tagSize, h.payloadSize);
        }
        // The second argument is the number of bytes present. The trailing-bytes check below shows
        // that it must equal totalSize.
        EXPECT_EQ(HeaderAcceptable(h, size), c.accepted) << c.name;
    }
    Header h = good();
    EXPECT_FALSE(HeaderAcceptable(h, h.totalSize + 1)) << "trailing bytes";
}

// A header that passes every other rule, signed with this device's key, over a payload one byte
// too large: the largest payload is that of a 419430396-byte value.
TEST_F(SealingTest, VerifyBlobRefusesASignedHeaderWithTooLargeAPayload) {
    SealingProviderPtr provider = CreateSealingProvider();
    ASSERT_TRUE(provider);
    EngineStatus status = kSuccess;
    provider->Initialise(status);
    ASSERT_EQ(status, kSuccess);

    // The payload for the largest value must be exactly kMaxPayloadSize, so payload + 1 is the
    // smallest oversized payload.
    constexpr std::uint32_t kLargestValue = 419430396;
    std::uint32_t payload = provider->PayloadSize(kLargestValue);
    ASSERT_EQ(payload, kMaxPayloadSize);
    // Sized for the larger of the two iterations so both fit. make_unique value-initialises the
    // array, so every byte after the written header is zero.
    const std::size_t capacity = *TotalSize(1, 3, 0, payload + 1);
    auto blob = std::make_unique<std::uint8_t[]>(capacity);

    for (const auto& [payloadSize, expected] :
         {std::pair{payload, kSuccess}, std::pair{payload + 1, status::InvalidSealedData}}) {
        Header h;
        h.count = 1;
        h.webOwnersSize = 3;
        h.payloadSize = payloadSize;
        // plainSize stays at payloadSize - 32, so the payload limit is the only rule the second
        // header breaks.
        h.plainSize = payloadSize - 32;
        h.totalSize = *TotalSize(1, 3, 0, payloadSize);
        WriteHeader(h, {blob.get(), kHeaderSize});
        // Each header is signed first, so the refusal can only come from the header check, not
        // from a bad signature.
        provider->SignBlob(status, h.totalSize, blob.get());
        ASSERT_EQ(status, kSuccess);
        provider->VerifyBlob(status, h.totalSize, blob.get());
        EXPECT_EQ(status, expected) << payloadSize;
    }
}

TEST_F(SealingTest, VerifyBlobChecksSignatureBeforeHeaderAndBoundsFirst) {
    SealingProviderPtr provider = CreateSealingProvider();
    EngineStatus status = kSuccess;
    provider->Initialise(status);
    ASSERT_EQ(status, kSuccess);
    Bytes blob = Export(*MustSeal({}));

    // Re-signed with a header that breaks a rule: the signature holds, the header does not.
    Bytes relocated = blob;
    // A device locality of 1 is one of the header rules that RulesOfAnImportedHeader rejects.
    le::Store<std::int32_t>(1, relocated.data() + kDeviceLocalityOffset);
    provider->SignBlob(status, relocated.size(), relocated.data());
    ASSERT_EQ(status, kSuccess);
    provider->VerifyBlob(status, relocated.size(), relocated.data());
    EXPECT_EQ(status, status::InvalidSealedData);

    // A recorded total beyond the bytes present is never followed.
    Bytes beyond = blob;
    // This blob is not re-signed. The claimed total exceeds the buffer, and the check against the
    // bytes present must come before any read that far.
    le::Store<std::uint32_t>(0xFFFFFFF0u, beyond.data() + kTotalSizeOffset);
    provider->VerifyBlob(status, beyond.size(), beyond.data());
    EXPECT_EQ(status, status::InvalidSealedData);
    // 91 bytes, one short of the 92-byte header.
    provider->VerifyBlob(status, 91, blob.data());
    EXPECT_EQ(status, status::InvalidSealedData);

    // Nobody else's blobs are signed.
    Bytes foreign = blob;
    // With a creator of 7 instead of the zero this device writes, SignBlob refuses with
    // AccessDenied.
    le::Store<std::uint64_t>(7, foreign.data() + kCreatorOffset);
    provider->SignBlob(status, foreign.size(), foreign.data());
    EXPECT_EQ(status, status::AccessDenied);
}

TEST(SealingKdfBlockTest, BlockLayout) {
    std::array<std::uint8_t, 16> dataKey;
    // Each key byte differs (0xA0..0xAF), so a shifted or reversed key shows up in the comparison.
    for (std::size_t i = 0; i < dataKey.size(); ++i) {
        dataKey[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    const SealingKdfBlock block = MakeSealingKdfBlock(dataKey);
    Bytes bytes(sizeof(block));
    // The struct's raw bytes are compared, so it must have no padding: 25 + 1 + 16 + 2 = 44 bytes.
    std::memcpy(bytes.data(), &block, sizeof(block));
    Bytes expected{0x01};
    const std::string_view label = "Rmgorz abcibhc";
    expected.insert(expected.end(), label.begin(), label.end());
    // Layout: 0x01 and the label, zero-padded to 25 bytes in all, then a zero byte, the key, and
    // the bytes 0x80 0x00.
    expected.resize(25, 0);
    expected.push_back(0x00);
    expected.insert(expected.end(), dataKey.begin(), dataKey.end());
    expected.push_back(0x80);
    expected.push_back(0x00);
    EXPECT_EQ(bytes, expected);
}

// The cases fit a rule that counts each byte that is not a UTF-8 continuation byte (10xxxxxx), up
// to the first zero. Two- and four-byte sequences count once, and lone continuation bytes count
// nothing.
TEST(ExtraKeyTextTest, CountsCharactersBeforeTheFirstZero) {
    const struct {
        std::string text;
        std::size_t characters;
    } cases[] = {
        {"abcd", 4},
        {"\xC3\xA9\xC3\xA9", 2},
        {"\xF0\x9F\x94\x91x", 2},
        {std::string("ab\0cd", 5), 2},
        {"\x80\x80\x80", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        // Embedded zeros reach the counter because the string cases are built with explicit
        // lengths.
        EXPECT_EQ(Utf8CharacterCount(AsBytes(c.text)), c.characters) << c.text;
    }
}

}  // namespace
}  // namespace pellan::test
