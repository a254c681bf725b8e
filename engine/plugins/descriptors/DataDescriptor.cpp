/*
 * Turns a JSON descriptor list into DataDescriptor values using jansson. The list is built in a
 * local vector and moved into out only after every element parses, so on any error out keeps its
 * previous contents. Each element passes through ParseOne, which checks InstanceID and Path. It
 * then maps the optional Type, Format and Location strings through fixed keyword tables. Members
 * that are left out keep the DataDescriptor defaults.
 */
#include "engine/plugins/descriptors/DataDescriptor.h"

#include <jansson.h>

#include <array>
#include <cmath>
#include <new>
#include <optional>
#include <utility>

#include "engine/plugins/descriptors/JsonHandles.h"

namespace pellan {
namespace {

// Pairs a JSON keyword with its enum value; text views a string literal, so the tables can be
// constexpr.
template <typename Value>
struct Keyword {
    std::string_view text;
    Value value;
};

// Texts compare exactly and case-sensitively, so "integer" names no type and is refused.
constexpr std::array kTypes{
    Keyword<DescriptorType>{"Integer", DescriptorType::Integer},
    Keyword<DescriptorType>{"Real", DescriptorType::Real},
    Keyword<DescriptorType>{"Boolean", DescriptorType::Boolean},
    Keyword<DescriptorType>{"String", DescriptorType::String},
    Keyword<DescriptorType>{"Object", DescriptorType::Object},
};
// A "Format" of "SECURE_DATA_SEALED_DATA_UNDECORATED" gives SealedUndecorated; with no Format the
// default PlaintextUndecorated stays.
constexpr std::array kFormats{
    Keyword<DescriptorFormat>{"SECURE_DATA_PLAINTEXT_UNDECORATED",
                              DescriptorFormat::PlaintextUndecorated},
    Keyword<DescriptorFormat>{"SECURE_DATA_SEALED_DATA_UNDECORATED",
                              DescriptorFormat::SealedUndecorated},
    Keyword<DescriptorFormat>{"REGULAR_PLAINTEXT", DescriptorFormat::RegularPlaintext},
};
constexpr std::array kLocations{
    Keyword<DescriptorLocation>{"body", DescriptorLocation::Body},
    Keyword<DescriptorLocation>{"headers", DescriptorLocation::Headers},
};

// Uses jansson's stored byte length instead of scanning for a NUL; every caller passes a member
// already checked to be a string.
std::string_view StringOf(const json_t* value) {
    return {json_string_value(value), json_string_length(value)};
}

// Reads an optional keyword member into value. A member that is absent or not a string leaves
// the default; a string that names no keyword is refused.
template <typename Value, std::size_t N>
bool ReadKeyword(const json_t* object, const char* name,
                 const std::array<Keyword<Value>, N>& keywords, Value& value) {
    // A missing member comes back null, which json_is_string rejects, so an absent member and one
    // of another JSON type both keep the default.
    const json_t* member = json_object_get(object, name);
    if (!json_is_string(member)) {
        return true;
    }
    const std::string_view text = StringOf(member);
    for (const auto& keyword : keywords) {
        if (keyword.text == text) {
            value = keyword.value;
            return true;
        }
    }
    // For example "Location": "query" ends here, and ParseOne then reports InvalidDescriptor.
    return false;
}

// Handles arrive as JSON numbers. Anything that does not name a positive 64-bit handle is
// refused rather than converted, since converting a negative or huge double is undefined.
std::optional<EngineHandle> ReadInstance(const json_t* object) {
    const json_t* member = json_object_get(object, "InstanceID");
    if (!json_is_number(member)) {
        return std::nullopt;
    }
    const double number = json_number_value(member);
    // 2^64 is exact as a double, and the lower bound refuses 0 and negative values such as -4.
    constexpr double kHandleLimit = 18446744073709551616.0;  // 2^64
    if (!std::isfinite(number) || number < 1.0 || number >= kHandleLimit) {
        return std::nullopt;
    }
    return static_cast<EngineHandle>(number);
}

// Checks run in a fixed order, so an element without InstanceID reports InvalidDescriptor even
// when its Path is too long; the keyword fields are written as they are read, and instance and
// path are set only on success.
EngineStatus ParseOne(const json_t* element, DataDescriptor& descriptor) {
    if (!json_is_object(element)) {
        return status::InvalidDescriptor;
    }
    const std::optional<EngineHandle> instance = ReadInstance(element);
    const json_t* path = json_object_get(element, "Path");
    if (!instance || !json_is_string(path)) {
        return status::InvalidDescriptor;
    }
    // The limit counts UTF-8 bytes: a path of 8192 bytes passes, and one of 8193 gives
    // InvalidDescriptorPath.
    if (json_string_length(path) > kMaxDescriptorPathLength) {
        return status::InvalidDescriptorPath;
    }
    if (!ReadKeyword(element, "Type", kTypes, descriptor.type) ||
        !ReadKeyword(element, "Format", kFormats, descriptor.format) ||
        !ReadKeyword(element, "Location", kLocations, descriptor.location)) {
        return status::InvalidDescriptor;
    }
    descriptor.instance = *instance;
    // Copies the bytes into the std::string, which may throw bad_alloc; ParseDescriptorList
    // catches it.
    descriptor.path = StringOf(path);
    return kSuccess;
}

}  // namespace

EngineStatus ParseDescriptorList(std::string_view text, std::vector<DataDescriptor>& out) {
    json_error_t error;
    // The length is passed explicitly, so text need not end in a NUL; on a syntax error root is
    // null and fails the array check.
    const JsonPtr root(json_loadb(text.data(), text.size(), 0, &error));
    if (!json_is_array(root.get())) {
        return status::InvalidDescriptor;
    }
    // bad_alloc from reserve, push_back or the path copy becomes OutOfMemory, with out left
    // untouched.
    try {
        std::vector<DataDescriptor> parsed;
        parsed.reserve(json_array_size(root.get()));
        std::size_t index;
        json_t* element;
        json_array_foreach(root.get(), index, element) {
            DataDescriptor descriptor;
            const EngineStatus status = ParseOne(element, descriptor);
            if (IsError(status)) {
                return status;
            }
            parsed.push_back(std::move(descriptor));
        }
        // For "[]" out becomes empty and the call succeeds.
        out = std::move(parsed);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

}  // namespace pellan
