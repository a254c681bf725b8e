/*
 * Drives the request-body plugin against a shared engine. Values are made with policy flags and
 * web owners, a body of a given format is created and initialised as a send would do it, and the
 * test reads back the body text, extra headers and pinning mode. For JSON bodies each descriptor
 * places a value at a dotted path as a string, a converted type or a base64 sealed blob, or turns
 * it into a header instead. Raw bodies and empty templates parse and check the descriptor list but
 * apply nothing. Refusals come back through the status out-parameter: policy against the URL's
 * host, handles, template and URL.
 */
#include <gtest/gtest.h>
#include <jansson.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/plugins/descriptors/DescriptorRequestBody.h"
#include "engine/plugins/descriptors/JsonHandles.h"
#include "tests/engine/harness/NewValue.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/engine/harness/SharedEngineTest.h"

namespace pellan::testing {
namespace {

using policy_flags::kNoRead;
using policy_flags::kNoStore;

// Host owner.example with a port, path and query; the web owners given to values are compared
// against this host.
constexpr const char* kUrl = "https://owner.example:8443/api?q=1";

class RequestBodyTest : public SharedEngineTest {
  protected:
    // By default a value has no policy flags and is owned by kUrl's host, so each test changes
    // only what it checks.
    EngineHandle Make(std::string plaintext, std::uint32_t flags = 0,
                      std::string webOwners = R"(["owner.example"])") {
        return MakeValue(std::move(plaintext), flags, std::move(webOwners));
    }

    // A body of the format, initialised as a send does.
    static std::unique_ptr<RequestBody> Build(std::uint32_t format, const std::string& body,
                                              const std::string& descriptors, EngineStatus& status,
                                              bool serverKeySet = false, const char* url = kUrl) {
        std::unique_ptr<RequestBody> made;
        EXPECT_EQ(CreateRequestBody(format, made), kSuccess);
        // Preset to 0xDEAD so that an Initialise which returned without writing the status could
        // not pass as success.
        status = 0xDEAD;
        // Lengths and C strings go in separately; the last argument is the server-key flag as 0 or
        // 1, which the pinning test shows raising the mode.
        made->Initialise(status, static_cast<std::uint32_t>(body.size()), body.c_str(),
                         static_cast<std::uint32_t>(descriptors.size()), descriptors.c_str(), url,
                         serverKeySet ? 1 : 0);
        return made;
    }

    static std::string Descriptor(EngineHandle handle, const std::string& path,
                                  const std::string& extra = {}) {
        // Extra is spliced in raw and must start with a comma: Descriptor(5, "p",
        // R"(,"Type":"Integer")") gives {"InstanceID":5,"Path":"p","Type":"Integer"}.
        return R"({"InstanceID":)" + std::to_string(handle) + R"(,"Path":")" + path + "\"" + extra +
               "}";
    }
};

// Yields "<missing>" whenever the body does not parse to an object holding a string under that
// name.
std::string Member(std::string_view body, const char* name) {
    json_error_t error;
    const JsonPtr root(json_loadb(body.data(), body.size(), 0, &error));
    const json_t* member = json_object_get(root.get(), name);
    return json_is_string(member) ? json_string_value(member) : "<missing>";
}

TEST_F(RequestBodyTest, UnknownFormatIsRefused) {
    std::unique_ptr<RequestBody> body;
    EXPECT_EQ(CreateRequestBody(2, body), status::InvalidRequestFormat);
    // Failure leaves the output pointer empty rather than holding a half-made body.
    EXPECT_EQ(body, nullptr);
}

TEST_F(RequestBodyTest, PlaintextGoesIntoTheBodyAsAString) {
    const EngineHandle value = Make("s3cret");
    EngineStatus status;
    // The value joins the template's existing members; the checks also show no header added and no
    // pinning without a server key.
    const auto body = Build(request_format::Json, R"({"user":"me"})",
                            "[" + Descriptor(value, "password") + "]", status);
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(body->BodyText(), R"({"user":"me","password":"s3cret"})");
    EXPECT_TRUE(body->Headers().empty());
    EXPECT_EQ(body->GetPinningMode(), PinningMode::None);
}

TEST_F(RequestBodyTest, TypedValuesConvertTheirPlaintext) {
    // "42abc" becomes 42 because only the leading digits convert, while "True" given a Boolean
    // type is refused as InvalidRequestBody.
    const EngineHandle number = Make("42abc");
    const EngineHandle flag = Make("True");
    EngineStatus status;
    auto body = Build(request_format::Json, "{}",
                      "[" + Descriptor(number, "n", R"(,"Type":"Integer")") + "]", status);
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(body->BodyText(), R"({"n":42})");

    body = Build(request_format::Json, "{}",
                 "[" + Descriptor(flag, "b", R"(,"Type":"Boolean")") + "]", status);
    EXPECT_EQ(status, status::InvalidRequestBody);
}

TEST_F(RequestBodyTest, SealedFormsCarryTheBlobInBase64) {
    const EngineHandle value = Make("sealed away");
    // Both formats are expected to place a base64 blob rather than plaintext; the blob must import
    // back into the engine and read as the original text.
    for (const char* format : {"SECURE_DATA_SEALED_DATA_UNDECORATED", "REGULAR_PLAINTEXT"}) {
        EngineStatus status;
        const auto body = Build(
            request_format::Json, "{}",
            "[" + Descriptor(value, "blob", std::string(R"(,"Format":")") + format + "\"") + "]",
            status);
        ASSERT_EQ(status, kSuccess) << format;
        const std::string text = Member(body->BodyText(), "blob");
        // text.size() bytes is enough, since base64 decodes to at most three bytes per four
        // characters.
        std::vector<std::uint8_t> blob(text.size());
        const int decoded =
            EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        ASSERT_GT(decoded, 0) << format;
        // EVP_DecodeBlock counts the padding as zero bytes.
        blob.resize(static_cast<std::size_t>(decoded) - (text.ends_with("==")  ? 2
                                                         : text.ends_with("=") ? 1
                                                                               : 0));
        EngineHandle imported = 0;
        ASSERT_EQ(ImportValue(blob, 0, imported), kSuccess) << format;
        Keep(imported);
        std::string plaintext;
        // Getting the plaintext back through the imported handle shows the blob seals this value.
        ASSERT_EQ(ReadValue(imported, plaintext), kSuccess);
        EXPECT_EQ(plaintext, "sealed away") << format;
    }
}

TEST_F(RequestBodyTest, PoliciesAndHandlesRefuseTheirValues) {
    // "owner.ex" is only a prefix of the host "owner.example" and is still refused, so an owner
    // must match the whole host.
    const EngineHandle foreign = Make("x", 0, R"(["other.example"])");
    const EngineHandle prefixOnly = Make("x", 0, R"(["owner.ex"])");
    // noStore refuses only the sealed form; its plaintext passes policy, which lets the last case
    // use it to reach the path check.
    const EngineHandle noStore = Make("x", kNoStore);
    const EngineHandle destroyed = Make("x");
    // Destroyed first, so its handle is expected to fail like one that was never made.
    ASSERT_EQ(SecureDataDestroy(destroyed), kSuccess);
    struct Case {
        const char* name;
        std::string descriptor;
        EngineStatus expected;
    } cases[] = {
        {"host not a web owner", Descriptor(foreign, "v"), status::NotPermittedByPolicy},
        {"owner only a prefix of the host", Descriptor(prefixOnly, "v"),
         status::NotPermittedByPolicy},
        {"sealed form of a noStore value",
         Descriptor(noStore, "v", R"(,"Format":"SECURE_DATA_SEALED_DATA_UNDECORATED")"),
         status::NotPermittedByPolicy},
        {"destroyed value", Descriptor(destroyed, "v"), status::InvalidHandle},
        {"no such handle", Descriptor(0x7777, "v"), status::InvalidHandle},
        {"path through a missing member", Descriptor(noStore, "a.b.c"),
         status::InvalidDescriptorPath},
    };
    for (const Case& c : cases) {
        EngineStatus status;
        // The template {"a":{}} has "a" but no "a.b", so "a.b.c" fails on the missing middle
        // member.
        const auto body =
            Build(request_format::Json, R"({"a":{}})", "[" + c.descriptor + "]", status);
        EXPECT_EQ(status, c.expected) << c.name;
    }
}

TEST_F(RequestBodyTest, PinningModeFollowsTheServerKeyAndThePlacedForms) {
    // Read together, the cases give PinAndVerify only when the server key is set and a noRead
    // value is placed as plaintext. A sealed blob of a noRead value, readable plaintext or nothing
    // placed gives PinOnly with the key, and without the key the mode stays None. Readable
    // descriptors after a noRead one do not lower the mode.
    const EngineHandle readable = Make("r");
    const EngineHandle unreadable = Make("u", kNoRead);
    const std::string sealedFormat = R"(,"Format":"SECURE_DATA_SEALED_DATA_UNDECORATED")";
    struct Case {
        const char* name;
        bool serverKeySet;
        std::string descriptors;
        PinningMode expected;
    } cases[] = {
        {"no key, noRead plaintext", false, "[" + Descriptor(unreadable, "u") + "]",
         PinningMode::None},
        {"key, nothing placed", true, "[]", PinningMode::PinOnly},
        {"key, readable plaintext", true, "[" + Descriptor(readable, "r") + "]",
         PinningMode::PinOnly},
        {"key, sealed blob of a noRead value", true,
         "[" + Descriptor(unreadable, "u", sealedFormat) + "]", PinningMode::PinOnly},
        {"key, noRead plaintext", true, "[" + Descriptor(unreadable, "u") + "]",
         PinningMode::PinAndVerify},
        {"key, noRead plaintext then readable ones", true,
         "[" + Descriptor(unreadable, "u") + "," + Descriptor(readable, "r") + "," +
             Descriptor(readable, "s", sealedFormat) + "]",
         PinningMode::PinAndVerify},
    };
    for (const Case& c : cases) {
        EngineStatus status;
        const auto body = Build(request_format::Json, "{}", c.descriptors, status, c.serverKeySet);
        ASSERT_EQ(status, kSuccess) << c.name;
        EXPECT_EQ(body->GetPinningMode(), c.expected) << c.name;
    }
}

TEST_F(RequestBodyTest, HeaderDescriptorsMakeOnceHeadersAndLeaveTheBody) {
    const EngineHandle value = Make("token-value");
    EngineStatus status;
    // The header takes its name from the descriptor's Path and carries the plaintext; it is marked
    // once and the body template stays as it was.
    const auto body =
        Build(request_format::Json, R"({"k":1})",
              "[" + Descriptor(value, "X-Secret", R"(,"Location":"headers")") + "]", status);
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(body->BodyText(), R"({"k":1})");
    ASSERT_EQ(body->Headers().size(), 1u);
    EXPECT_EQ(body->Headers()[0].name, "X-Secret");
    EXPECT_EQ(body->Headers()[0].value.TextView(), "token-value");
    EXPECT_EQ(body->Headers()[0].once, 1u);
}

TEST_F(RequestBodyTest, RawBodiesAndMissingBodiesCheckDescriptorsButApplyNone) {
    const EngineHandle value = Make("v");
    // Mixes a header descriptor with a handle that does not exist; success despite the unknown
    // handle shows that these bodies check the descriptors' form without resolving their handles.
    const std::string descriptors = "[" + Descriptor(value, "X-H", R"(,"Location":"headers")") +
                                    "," + Descriptor(0x7777, "gone") + "]";
    EngineStatus status;
    auto body = Build(request_format::Raw, "plain {text}", descriptors, status, true);
    ASSERT_EQ(status, kSuccess);
    EXPECT_EQ(body->BodyText(), "plain {text}");
    EXPECT_TRUE(body->Headers().empty());
    // The server key alone still gives PinOnly for a raw body.
    EXPECT_EQ(body->GetPinningMode(), PinningMode::PinOnly);

    // An empty JSON template also counts as having no body to fill.
    body = Build(request_format::Json, "", descriptors, status);
    ASSERT_EQ(status, kSuccess);
    EXPECT_TRUE(body->BodyText().empty());
    EXPECT_TRUE(body->Headers().empty());

    // Still parsed and checked.
    Build(request_format::Raw, "x", R"([{"InstanceID":1,"Path":"a","Location":"Body"}])", status);
    EXPECT_EQ(status, status::InvalidDescriptor);
}

TEST_F(RequestBodyTest, TemplateAndUrlAreChecked) {
    EngineStatus status;
    // A JSON template must parse to an object: both an array and truncated text give
    // InvalidRequestBody, and an empty URL gives InvalidUrl.
    Build(request_format::Json, "[1]", "", status);
    EXPECT_EQ(status, status::InvalidRequestBody);
    Build(request_format::Json, "{", "", status);
    EXPECT_EQ(status, status::InvalidRequestBody);
    Build(request_format::Json, "{}", "", status, false, "");
    EXPECT_EQ(status, status::InvalidUrl);
    const std::string longest = "https://" + std::string(kMaxRequestUrlLength - 8, 'h');
    Build(request_format::Raw, "x", "", status, false, longest.c_str());
    EXPECT_EQ(status, kSuccess);
    const std::string tooLong = longest + "h";
    Build(request_format::Raw, "x", "", status, false, tooLong.c_str());
    EXPECT_EQ(status, status::InvalidUrl);
}

}  // namespace
}  // namespace pellan::testing
