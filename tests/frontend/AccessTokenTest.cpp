/*
 * Tests access-token handling: parsing token text into header, claims and signature, reading and
 * editing claims, building the signing input, generating session ids, verifying signatures,
 * checking origins, issuing and renewing tokens, and keeping the service key across restarts.
 * Parsing always succeeds and marks a token as needing a check. VerifyAccessToken records a
 * verdict on the token, which stays valid until a claim changes. The signed tests start the shared
 * engine and issue a token in SetUp. The last test runs in child processes over one sandbox so
 * that each phase starts the engine afresh.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "engine/Engine.h"
#include "frontend/Base64.h"
#include "frontend/JsonHelpers.h"
#include "frontend/SessionId.h"
#include "frontend/TokenClaims.h"
#include "frontend/TokenIssuing.h"
#include "frontend/TokenVerification.h"
#include "tests/engine/harness/ChildProcess.h"
#include "tests/engine/harness/EngineSandbox.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/frontend/TokenFixture.h"

namespace pellan::testing {
namespace {

// Parsing is expected to succeed for any input; the token is returned even when the expectation
// fails.
std::unique_ptr<AccessToken> Parse(std::string_view text) {
    std::unique_ptr<AccessToken> token;
    EXPECT_EQ(ParseAccessToken(text, token), kSuccess);
    return token;
}

// The request carries only the header block the fixture's HeaderBlock builds for the given origin.
WebRequest RequestFrom(std::string_view origin) {
    WebRequest request;
    request.headers = HeaderBlock(origin);
    return request;
}

// Returns an empty string when the claim is missing or is not a string.
std::string ClaimOf(const std::string& claimsPart, const char* name) {
    const JsonPtr claims = DecodeClaims(claimsPart);
    const json_t* value = json_object_get(claims.get(), name);
    return json_is_string(value) ? json_string_value(value) : "";
}

// The header exists only when the text has at least two dots and a non-empty first part, the
// claims only when the second part is non-empty, and everything after the second dot is the
// signature.
TEST(ParseAccessToken, SplitsAtTheFirstTwoDotsAndNeverFails) {
    // The lengths 10 and 12 are the exact character counts of the two JSON literals.
    const std::string claims = Base64Encode(std::string_view(R"({"a": "b"})").data(), 10);
    const std::string header = Base64Encode(std::string_view(R"({"typ": "x"})").data(), 12);
    struct Case {
        const char* what;
        std::string text;
        bool header;
        bool claims;
        std::string signature;
    };
    const Case cases[] = {
        {"no dot", "abcdef", false, false, ""},
        {"dot first", ".abc.def", false, false, ""},
        {"one dot", header + "." + claims, false, false, ""},
        {"empty claims part", header + "..sig", true, false, "sig"},
        {"signature keeps its dots", header + "." + claims + ".s.i.g", true, true, "s.i.g"},
        {"no signature", header + "." + claims + ".", true, true, ""},
        {"parts that are not Base64 JSON", "!!!.***.sig", true, true, "sig"},
        {"empty text", "", false, false, ""},
    };
    for (const Case& c : cases) {
        const auto token = Parse(c.text);
        ASSERT_NE(token, nullptr) << c.what;
        EXPECT_EQ(token->header != nullptr, c.header) << c.what;
        EXPECT_EQ(token->claims != nullptr, c.claims) << c.what;
        EXPECT_EQ(token->signature, c.signature) << c.what;
        // A freshly parsed token is never verified and always needs a check.
        EXPECT_FALSE(token->verified) << c.what;
        EXPECT_TRUE(token->needsCheck) << c.what;
    }
}

TEST(ParseAccessToken, UndecodablePartsBecomeEmptyObjects) {
    // Parts that decode to something other than JSON still give objects, just empty ones, so later
    // claim lookups see no claims rather than a null.
    const auto token = Parse("bm90IGpzb24.bm90IGpzb24.sig");  // "not json" twice
    ASSERT_TRUE(json_is_object(token->header.get()));
    ASSERT_TRUE(json_is_object(token->claims.get()));
    EXPECT_EQ(json_object_size(token->header.get()), 0u);
    EXPECT_EQ(json_object_size(token->claims.get()), 0u);
}

// The "old-rat" claim holds the text of an earlier token; parsing moves it out of the claims into
// a parsed previous token of its own.
TEST(ParseAccessToken, OldRatBecomesThePreviousTokenAndLeavesTheClaims) {
    const JsonPtr inner = JsonNewObject();
    JsonSetString(inner.get(), "AppSessionID", "{inner}");
    const std::string innerText = "e30." + EncodePart(inner.get()) + ".innersig";
    const JsonPtr outer = JsonNewObject();
    JsonSetString(outer.get(), "old-rat", innerText.c_str());
    JsonSetString(outer.get(), "AppSessionID", "{outer}");

    const auto token = Parse("e30." + EncodePart(outer.get()) + ".sig");
    EXPECT_EQ(json_object_get(token->claims.get(), "old-rat"), nullptr);
    ASSERT_NE(token->previous, nullptr);
    EXPECT_EQ(GetClaimString(*token->previous, kClaimSessionId), "{inner}");
    EXPECT_EQ(token->previous->signature, "innersig");
    EXPECT_EQ(GetClaimString(*token, kClaimSessionId), "{outer}");
}

// Only string claims are read, and each change that actually alters the claims marks the token as
// needing a check.
TEST(TokenClaims, ReadsOnlyStringsAndMarksEveryChange) {
    auto token =
        Parse("e30." + Base64Encode(std::string_view(R"({"n": 5, "s": "t"})").data(), 18) + ".sig");
    EXPECT_EQ(GetClaimString(*token, "s"), "t");
    EXPECT_EQ(GetClaimString(*token, "n"), "");
    EXPECT_EQ(GetClaimString(*token, "missing"), "");
    EXPECT_EQ(GetClaimString(AccessToken{}, "s"), "");

    token->needsCheck = false;
    RemoveClaim(*token, "missing");
    // Removing a claim that is not there leaves the flag as it was.
    EXPECT_FALSE(token->needsCheck) << "nothing was removed";
    RemoveClaim(*token, "s");
    EXPECT_TRUE(token->needsCheck);
    EXPECT_EQ(GetClaimString(*token, "s"), "");

    token->needsCheck = false;
    SetClaimString(*token, "s", "u");
    EXPECT_TRUE(token->needsCheck);
    EXPECT_EQ(GetClaimString(*token, "s"), "u");

    AccessToken empty;
    empty.needsCheck = false;
    // With no claims object, nothing is stored, but the token is still marked as needing a check.
    SetClaimString(empty, "s", "u");  // no claims to store into: ignored
    EXPECT_TRUE(empty.needsCheck);
}

// The signing input is AppSessionID, Origin, explp and iat joined by "|", e.g. "{S}", "o", 10 and
// -3 give "{S}|o|10|-3"; other members and the order of members do not matter.
TEST(BuildSigningInput, JoinsTheFourSignedClaims) {
    struct Case {
        const char* claims;
        EngineStatus status;
        const char* input;
    };
    // The first two cases show an empty session id and the largest 64-bit iat are accepted; the
    // rest fail for a missing iat, a string iat, a number as Origin and a real explp.
    const Case cases[] = {
        {R"({"AppSessionID": "{S}", "Origin": "o", "explp": 10, "iat": -3, "x": 1})", kSuccess,
         "{S}|o|10|-3"},
        {R"({"Origin": "o", "AppSessionID": "", "iat": 9223372036854775807, "explp": 0})", kSuccess,
         "|o|0|9223372036854775807"},
        {R"({"AppSessionID": "s", "Origin": "o", "explp": 1})", status::GeneralFailure, ""},
        {R"({"AppSessionID": "s", "Origin": "o", "explp": 1, "iat": "2"})", status::GeneralFailure,
         ""},
        {R"({"AppSessionID": "s", "Origin": 7, "explp": 1, "iat": 2})", status::GeneralFailure, ""},
        {R"({"AppSessionID": "s", "Origin": "o", "explp": 1.0, "iat": 2})", status::GeneralFailure,
         ""},
    };
    for (const Case& c : cases) {
        AccessToken token;
        token.claims = JsonParse(c.claims, std::strlen(c.claims));
        // The output starts non-empty to show that a failure clears it to an empty string.
        std::string input = "left over";
        EXPECT_EQ(BuildSigningInput(token, input), c.status) << c.claims;
        EXPECT_EQ(input, c.input) << c.claims;
    }
    std::string input;
    // A token with no claims object fails.
    EXPECT_EQ(BuildSigningInput(AccessToken{}, input), status::GeneralFailure);
}

TEST(NewSessionId, IsAnUpperCaseVersion4GuidInRegistryForm) {
    // A braced GUID with upper-case hex digits, the version digit 4 and a variant digit of 8, 9, A
    // or B.
    const std::regex form(
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = NewSessionId();
        // 38 characters: 32 hex digits, four dashes and two braces.
        ASSERT_EQ(id.size(), 38u);
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // All 64 ids must be distinct.
    EXPECT_EQ(seen.size(), 64u);
}

class SignedTokenTest : public ::testing::Test {
  protected:
    // Each test starts from the shared engine and one freshly issued token.
    void SetUp() override {
        ASSERT_EQ(StartSharedEngine(), kSuccess);
        issued_ = IssueToken();
        ASSERT_FALSE(issued_.signature.empty());
    }

    EngineStatus Verify(const std::string& text) {
        const auto token = Parse(text);
        return VerifyAccessToken(token.get());
    }

    // The issued token with its claims object changed by `change`.
    std::string WithClaims(void (*change)(json_t* claims)) {
        // The original header and signature are kept, so the result verifies only if the change
        // leaves the signed claims as they were.
        const JsonPtr claims = DecodeClaims(issued_.claims);
        change(claims.get());
        return issued_.header + "." + EncodePart(claims.get()) + "." + issued_.signature;
    }

    IssuedToken issued_;
};

// A successful verification sets verified and clears needsCheck; the origin check then compares
// the token's Origin claim with the request's origin.
TEST_F(SignedTokenTest, IssuedTokenVerifiesAndItsOriginIsTheRequestsOwn) {
    const auto token = Parse(issued_.Text());
    EXPECT_EQ(VerifyAccessToken(token.get()), kSuccess);
    EXPECT_TRUE(token->verified);
    EXPECT_FALSE(token->needsCheck);
    EXPECT_EQ(CheckTokenOrigin(token.get(), RequestFrom(kPageOrigin)), kSuccess);
    EXPECT_EQ(CheckTokenOrigin(token.get(), RequestFrom(kOtherOrigin)), status::InvalidSealedData);
    // A request without an Origin is treated like one from another origin.
    EXPECT_EQ(CheckTokenOrigin(token.get(), RequestFrom("")), status::InvalidSealedData);
    EXPECT_EQ(CheckTokenOrigin(nullptr, RequestFrom(kPageOrigin)), status::GeneralFailure);
    EXPECT_EQ(VerifyAccessToken(nullptr), status::GeneralFailure);
}

// Verification depends only on the four signed claims and the signature: the header and other
// members may change freely.
TEST_F(SignedTokenTest, OnlyTheSignedClaimsAndTheSignatureDecide) {
    std::string tampered = issued_.Text();
    // The last character is swapped between A and B, so it always differs from the original.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    std::string shortened = issued_.Text();
    shortened.pop_back();
    std::string unpadded = issued_.claims;
    // Stripping padding from the claims part still verifies, because the claims are decoded
    // leniently and the signature does not cover the encoded text.
    while (!unpadded.empty() && unpadded.back() == '=') {
        unpadded.pop_back();
    }
    const std::string notJsonHeader = Base64Encode(std::string_view("{typ").data(), 4) + "." +
                                      issued_.claims + "." + issued_.signature;

    struct Case {
        const char* what;
        std::string text;
        EngineStatus status;
    };
    const Case cases[] = {
        {"as issued", issued_.Text(), kSuccess},
        {"one signature character changed", tampered, status::InvalidSealedData},
        {"signature one character short", shortened, status::InvalidSealedData},
        {"no signature", issued_.header + "." + issued_.claims + ".", status::InvalidSealedData},
        {"another Origin claim",
         WithClaims([](json_t* c) { JsonSetString(c, "Origin", "https://other.example"); }),
         status::InvalidSealedData},
        {"another session", WithClaims([](json_t* c) { JsonSetString(c, "AppSessionID", "{0}"); }),
         status::InvalidSealedData},
        {"another iat", WithClaims([](json_t* c) { JsonSetInteger(c, "iat", 6); }),
         status::InvalidSealedData},
        {"an unsigned member added",
         WithClaims([](json_t* c) { JsonSetString(c, "role", "admin"); }), kSuccess},
        {"claims without padding", issued_.header + "." + unpadded + "." + issued_.signature,
         kSuccess},
        {"header that is not JSON", notJsonHeader, kSuccess},
        {"no dot", "abcdef", status::InvalidSealedData},
        {"dot first", "." + issued_.claims + "." + issued_.signature, status::InvalidSealedData},
        // Not a rejection of the signature but an incomplete token: checked again next time.
        {"iat removed", WithClaims([](json_t* c) { json_object_del(c, "iat"); }),
         status::GeneralFailure},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Verify(c.text), c.status) << c.what;
    }
}

// VerifyAccessToken stores its verdict on the token and skips the signature check while needsCheck
// is false.
TEST_F(SignedTokenTest, AVerdictIsKeptUntilTheClaimsChange) {
    auto token = Parse(issued_.Text());
    ASSERT_EQ(VerifyAccessToken(token.get()), kSuccess);
    // The signature is not looked at again for an unchanged token.
    token->signature = "changed";
    EXPECT_EQ(VerifyAccessToken(token.get()), kSuccess);
    // Changing a signed claim sets needsCheck, so this call checks again and now fails.
    SetClaimString(*token, kClaimOrigin, std::string(kOtherOrigin));
    EXPECT_EQ(VerifyAccessToken(token.get()), status::InvalidSealedData);
    EXPECT_FALSE(token->verified);
    // A rejection is itself a settled verdict, so needsCheck is cleared.
    EXPECT_FALSE(token->needsCheck);

    RemoveClaim(*token, kClaimIat);
    // A token missing a signed claim gets no verdict and stays marked for another check.
    EXPECT_EQ(VerifyAccessToken(token.get()), status::GeneralFailure);
    EXPECT_FALSE(token->verified);
    EXPECT_TRUE(token->needsCheck);
}

// The issued header is fixed, Origin and AppSessionID come from the service rather than the body,
// and other body members are copied as they are.
TEST_F(SignedTokenTest, IssuedClaimsAreTheBodyWithTheServicesOriginAndSession) {
    const IssuedToken token =
        IssueToken(kPageOrigin, R"({"explp": 1, "iat": 2, "Origin": "https://body.example",)"
                                R"( "AppSessionID": "{mine}", "extra": [1, 2]})");
    const JsonPtr header = DecodeClaims(token.header);
    EXPECT_EQ(JsonDumpText(header.get()), R"({"typ": "[JWT]"})");
    EXPECT_EQ(ClaimOf(token.claims, "Origin"), kPageOrigin);
    EXPECT_NE(ClaimOf(token.claims, "AppSessionID"), "{mine}");
    EXPECT_EQ(ClaimOf(token.claims, "AppSessionID").size(), 38u);
    const JsonPtr claims = DecodeClaims(token.claims);
    EXPECT_EQ(JsonDumpText(json_object_get(claims.get(), "extra")), "[1, 2]");
    // 44 characters ending in one "=" encode 32 bytes: eleven four-character groups with the last
    // one holding two bytes.
    EXPECT_EQ(token.signature.size(), 44u);
    EXPECT_EQ(token.signature.back(), '=');
}

// A renewal body carries the earlier token in "old-rat"; the session id is kept only if that token
// verifies and belongs to the requesting origin, and any failure answers errorCode 1000 alone.
TEST_F(SignedTokenTest, RenewalKeepsTheSessionOnlyForAValidTokenOfTheSameOrigin) {
    const std::string session = ClaimOf(issued_.claims, "AppSessionID");
    const auto renewalBody = [](const std::string& previous) {
        return R"({"explp": 3, "iat": 4, "old-rat": ")" + previous + "\"}";
    };
    std::string tampered = issued_.Text();
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string_view origin;
        std::string body;
        std::uint32_t errorCode;
    };
    const Case cases[] = {
        {"valid, same origin", kPageOrigin, renewalBody(issued_.Text()), 0},
        {"another origin", kOtherOrigin, renewalBody(issued_.Text()), 1000},
        {"tampered", kPageOrigin, renewalBody(tampered), 1000},
        {"not a token", kPageOrigin, renewalBody("garbage"), 1000},
        {"without iat", kPageOrigin, R"({"explp": 3})", 1000},
        {"explp not an integer", kPageOrigin, R"({"explp": "3", "iat": 4})", 1000},
        {"body not JSON", kPageOrigin, "explp=3", 1000},
        {"no Origin header", "", std::string(kClaimsBody), 1000},
    };
    for (const Case& c : cases) {
        WebExchange exchange = AuthorizationExchange(c.origin, c.body);
        exchange.response.json = JsonNewObject();
        // IssueAccessToken returns true only when the exchange succeeded.
        EXPECT_EQ(IssueAccessToken(exchange), c.errorCode == 0) << c.what;
        const json_t* reply = exchange.response.json.get();
        EXPECT_EQ(json_integer_value(json_object_get(reply, "errorCode")), c.errorCode) << c.what;
        if (c.errorCode != 0) {
            EXPECT_EQ(json_object_size(reply), 1u) << c.what;
            continue;
        }
        // A successful reply has four members, and its accessToken member decodes as a claims part
        // holding the earlier session id and no "old-rat".
        EXPECT_EQ(json_object_size(reply), 4u) << c.what;
        const std::string claims = JsonGetString(reply, "accessToken");
        EXPECT_EQ(ClaimOf(claims, "AppSessionID"), session) << c.what;
        EXPECT_EQ(json_object_get(DecodeClaims(claims).get(), "old-rat"), nullptr) << c.what;
    }
}

// Start-up in a fresh process per phase, over one sandbox: the key lives in protected storage.
std::string ReadFile(const std::filesystem::path& path) {
    // An unreadable file gives an empty string.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content of the file.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// The origin is checked only after the signature verifies, so a rejected signature is reported as
// it is.
EngineStatus VerifyText(const std::string& text, std::string_view origin = kPageOrigin) {
    std::unique_ptr<AccessToken> token;
    EXPECT_EQ(ParseAccessToken(text, token), kSuccess);
    EngineStatus status = VerifyAccessToken(token.get());
    if (!IsError(status)) {
        status = CheckTokenOrigin(token.get(), RequestFrom(origin));
    }
    return status;
}

// The parent runs this same test once per phase, each in its own child process over one shared
// sandbox, and stops at the first child that exits non-zero.
TEST(ServiceKey, SurvivesARestartAndADeletedKeyInvalidatesEarlierTokens) {
    if (!InChild()) {
        const EngineSandbox sandbox;
        for (const char* phase : {"issue", "restart", "delete key", "after deletion", "again"}) {
            const ChildResult child = RunThisTestInChild(sandbox.environment(), phase);
            ASSERT_EQ(child.exitCode, 0) << phase << "\n" << child.output;
        }
        return;
    }
    // In a child, the sandbox of the parent is taken over from the environment and the engine
    // started in it.
    const EngineSandbox sandbox = EngineSandbox::Borrow();
    ASSERT_EQ(sandbox.Start(), kSuccess);
    const std::filesystem::path first = sandbox.root() / "first-token";
    const std::filesystem::path second = sandbox.root() / "second-token";
    const std::string phase = ChildPhase();
    // A token issued and verified in one process must still verify after the engine restarts in a
    // new one.
    if (phase == "issue") {
        const std::string token = IssueToken().Text();
        EXPECT_EQ(VerifyText(token), kSuccess);
        WriteFile(first, token);
    } else if (phase == "restart") {
        EXPECT_EQ(VerifyText(ReadFile(first)), kSuccess);
    } else if (phase == "delete key") {
        // Deleting this entry from protected storage removes the service key.
        EXPECT_EQ(SecureStorageDelete(u"fsvm_zm_2594d", 0), kSuccess);
    } else if (phase == "after deletion") {
        // After deletion a new key is in use, so the first token fails while a newly issued one
        // verifies.
        EXPECT_EQ(VerifyText(ReadFile(first)), status::InvalidSealedData);
        const std::string token = IssueToken().Text();
        EXPECT_EQ(VerifyText(token), kSuccess);
        WriteFile(second, token);
    } else if (phase == "again") {
        // The new key also survives a restart: the first token stays invalid and the second stays
        // valid.
        EXPECT_EQ(VerifyText(ReadFile(first)), status::InvalidSealedData);
        EXPECT_EQ(VerifyText(ReadFile(second)), kSuccess);
    }
}

}  // namespace
}  // namespace pellan::testing
