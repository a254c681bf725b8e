#pragma once

#include <string_view>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/descriptors/DataDescriptor.h"

struct json_t;

namespace pellan {

// Sets the member at the dotted path of root (empty segments skipped) to text converted to
// type, creating or replacing the last member. Every segment but the last must name an existing
// object: InvalidDescriptorPath otherwise, and for a path with no segment at all.
//
// Conversions: Integer, the leading decimal integer of text as a signed 32-bit number (0 when
// text does not start with one); Real, the leading floating-point number; Boolean, exactly
// "true"/"TRUE" or "false"/"FALSE"; Object, text parsed as a JSON object or array; String, text
// as is. InvalidRequestBody for a text that does not convert, a number outside the target's
// range, and whatever the JSON library refuses (a string or name that is not UTF-8).
EngineStatus SetJsonValue(json_t* root, std::string_view path, DescriptorType type,
                          const char* text);

}  // namespace pellan
