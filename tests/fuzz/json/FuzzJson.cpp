// Feeds arbitrary bytes to the JSON parser, the readers, the serialisers and the Base64 codec,
// and checks the properties callers rely on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/Base64.h"
#include "frontend/JsonHelpers.h"

namespace {

using namespace pellan;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameBytes(const SecureBuffer& a, const SecureBuffer& b) {
    return a.view() == b.view();
}

// Member names the request handlers and the token code read.
constexpr const char* kNames[] = {"data",   "owners", "instanceID", "errorCode", "AppSessionID",
                                  "Origin", "explp",  "iat",        "typ",       ""};

void ReadEveryWay(const json_t* value) {
    for (const char* name : kNames) {
        try {
            const std::string text = JsonGetString(value, name);
            Require(text.size() == json_string_length(json_object_get(value, name)));
        } catch (const JSONParseException&) {
        }
        try {
            JsonGetInteger(value, name);
        } catch (const JSONParseException&) {
        }
        try {
            JsonGetBoolean(value, name);
        } catch (const JSONParseException&) {
        }
    }
    try {
        JsonGetData(value);
    } catch (const JSONParseException&) {
    }
}

void CheckOwnersRoundTrip(json_t* value) {
    try {
        const auto owners = JsonGetOwners(value);
        JsonSetOwners(value, owners);
        Require(JsonGetOwners(value) == owners);
    } catch (const JSONParseException&) {
    }
}

// Both serialisations must parse back to the same value; the escaped one must be pure ASCII.
void CheckDumps(const json_t* value) {
    const SecureBuffer buffer = JsonDumpBuffer(value);
    Require(buffer.size() >= 3 && buffer[buffer.size() - 1] == '\0');
    const std::string_view utf8 = buffer.view().substr(0, buffer.size() - 1);
    Require(utf8.find('\0') == std::string_view::npos);
    Require(json_equal(JsonParse(utf8.data(), utf8.size()).get(), value));

    const std::string ascii = JsonDumpText(value);
    Require(std::all_of(ascii.begin(), ascii.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    Require(json_equal(JsonParse(ascii.data(), ascii.size()).get(), value));
}

void FuzzJson(const std::uint8_t* data, std::size_t size) {
    JsonPtr value;
    try {
        value = JsonParse(data, size);
    } catch (const JSONParseException&) {
        return;
    }
    Require(json_is_object(value.get()) || json_is_array(value.get()));
    ReadEveryWay(value.get());
    CheckDumps(value.get());
    if (json_is_object(value.get())) {
        CheckOwnersRoundTrip(value.get());
        Require(TrySetErrorCode(value.get(), status::GeneralFailure));
        Require(JsonGetInteger(value.get(), "errorCode") == 1000);
        CheckDumps(value.get());
    } else {
        Require(!TrySetErrorCode(value.get(), status::GeneralFailure));
    }
}

void FuzzBase64(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SecureBuffer decoded = Base64Decode(text);
    Require(decoded.size() <= size / 4 * 3 + 2);

    // A text that passes the strict check is re-encoded to the same length and padding; only
    // unused low bits of its last character may differ.
    if (IsValidBase64(text)) {
        const std::string encoded = Base64Encode(decoded.span());
        Require(encoded.size() == text.size());
        const std::size_t pads =
            static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
        Require(decoded.size() == text.size() / 4 * 3 - pads);
        Require(encoded.compare(0, encoded.size() - pads - 1, text, 0, text.size() - pads - 1) ==
                0);
        Require(SameBytes(Base64Decode(encoded), decoded));
    }

    // Any bytes survive encoding and decoding, and their encoding passes the strict check.
    const std::string encoded = Base64Encode(data, size);
    Require(size == 0 || IsValidBase64(encoded));
    Require(Base64Decode(encoded).view() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzJson(data, size);
    FuzzBase64(data, size);
    return 0;
}
