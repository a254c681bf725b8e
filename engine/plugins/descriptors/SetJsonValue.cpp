/*
 * Converts descriptor text into a JSON value and stores it at a dotted path. The path is split
 * into segments, and every segment but the last is followed through existing objects from root.
 * The converted value is then set on the object reached, under the last segment. Conversion
 * failures, a broken path and allocation failure each map to their own status.
 */
#include "engine/plugins/descriptors/SetJsonValue.h"

#include <jansson.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "engine/plugins/descriptors/JsonHandles.h"

namespace pellan {
namespace {

// "a..b." gives {"a","b"}: empty segments from repeated, leading or trailing dots are dropped
// rather than refused.
std::vector<std::string_view> Segments(std::string_view path) {
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string_view segment = path.substr(0, dot);
        if (!segment.empty()) {
            segments.push_back(segment);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        path.remove_prefix(dot + 1);
    }
    return segments;
}

json_t* MemberObject(json_t* object, std::string_view name) {
    json_t* member = json_object_getn(object, name.data(), name.size());
    // A member that exists but is not an object counts as missing, so the caller reports the path
    // as invalid.
    return json_is_object(member) ? member : nullptr;
}

// A number that does not fit is refused: silently sending another value than the protected
// one would be worse than not sending.
json_t* MakeInteger(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    // When text has no digits at all, strtoll consumes nothing, and the value becomes 0 instead of
    // an error.
    if (end == text) {
        return json_integer(0);
    }
    // errno is cleared beforehand so that ERANGE here comes from this call; "3000000000" fits a
    // long long but exceeds 2147483647 and is refused.
    if (errno == ERANGE || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        return nullptr;
    }
    return json_integer(number);
}

json_t* MakeReal(const char* text) {
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text, &end);
    if (end == text) {
        return json_real(0.0);
    }
    // Overflow gives infinity, which JSON cannot carry either; json_real refuses it and NaN.
    if (errno == ERANGE && std::isinf(number)) {
        return nullptr;
    }
    return json_real(number);
}

json_t* MakeBoolean(std::string_view text) {
    if (text == "true" || text == "TRUE") {
        return json_true();
    }
    if (text == "false" || text == "FALSE") {
        return json_false();
    }
    return nullptr;
}

json_t* MakeValue(DescriptorType type, const char* text) {
    switch (type) {
        case DescriptorType::Integer:
            return MakeInteger(text);
        case DescriptorType::Real:
            return MakeReal(text);
        case DescriptorType::Boolean:
            return MakeBoolean(text);
        case DescriptorType::Object: {
            json_error_t error;
            // Without decode flags the library accepts only an object or an array at the top
            // level; anything else yields null.
            return json_loads(text, 0, &error);
        }
        case DescriptorType::String:
            return json_string(text);
    }
    return nullptr;
}

}  // namespace

EngineStatus SetJsonValue(json_t* root, std::string_view path, DescriptorType type,
                          const char* text) {
    if (root == nullptr || text == nullptr) {
        return status::GeneralFailure;
    }
    try {
        const std::vector<std::string_view> segments = Segments(path);
        if (segments.empty()) {
            return status::InvalidDescriptorPath;
        }
        json_t* current = root;
        // The walk stops before the last segment: "a.b.c" steps into a, then b, and sets c there.
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            current = MemberObject(current, segments[i]);
            if (current == nullptr) {
                return status::InvalidDescriptorPath;
            }
        }
        // JsonPtr drops this function's reference on every exit; the set call takes its own
        // reference, so the member survives.
        JsonPtr value(MakeValue(type, text));
        if (!value) {
            return status::InvalidRequestBody;
        }
        const std::string_view last = segments.back();
        if (json_object_setn(current, last.data(), last.size(), value.get()) != 0) {
            return status::InvalidRequestBody;
        }
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

}  // namespace pellan
