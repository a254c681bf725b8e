#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/frame/EngineStatus.h"
#include "engine/frame/SecureBuffer.h"

namespace pellan {

// The three failures of the JSON helpers. They carry no text: a caller maps the class to a
// status, it never shows a message.
class JSONOperationException : public std::exception {};
class JSONParseException : public JSONOperationException {};
class JSONWriteException : public JSONOperationException {};

// Owns one reference to a JSON value.
struct JsonDecref {
    void operator()(json_t* value) const noexcept { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDecref>;

// Takes over the caller's reference (null stays null).
inline JsonPtr JsonAdopt(json_t* value) noexcept {
    return JsonPtr(value);
}
// Adds a reference of its own to a borrowed value (null stays null).
inline JsonPtr JsonRetain(json_t* value) noexcept {
    return JsonPtr(json_incref(value));
}

// A new empty object; JSONWriteException when it cannot be created.
JsonPtr JsonNewObject();

// Readers. The object is borrowed; a null object or name raises JSONParseException, as does a
// member that is missing or of another kind.
std::string JsonGetString(const json_t* object, const char* name);
std::int64_t JsonGetInteger(const json_t* object, const char* name);
bool JsonGetBoolean(const json_t* object, const char* name);
// The bytes of the string member "data" as they are (UTF-8), without further decoding.
SecureBuffer JsonGetData(const json_t* object);
// The integers of the array member "owners", each taken as the same 64 bits unsigned.
std::vector<std::uint64_t> JsonGetOwners(const json_t* object);

// Writers. The object is borrowed and a member of the same name is replaced; every failure,
// a null object or name included, raises JSONWriteException and leaves the object unchanged.
void JsonSetInteger(json_t* object, const char* name, std::uint64_t value);
// Text that is not valid UTF-8 cannot be stored.
void JsonSetString(json_t* object, const char* name, const char* text);
// Stores the value with a reference of its own; the caller keeps its reference.
void JsonSetObject(json_t* object, const char* name, json_t* value);
void JsonSetOwners(json_t* object, std::span<const std::uint64_t> owners);

// Parses a JSON text whose top level is an object or an array; JSONParseException otherwise,
// and for a null pointer or zero length.
JsonPtr JsonParse(const void* data, std::size_t length);
// Serialised with every non-ASCII character escaped, ", " between elements, ": " after keys.
std::string JsonDumpText(const json_t* value);
// Serialised with the same separators, UTF-8 kept, followed by one NUL that the length counts.
SecureBuffer JsonDumpBuffer(const json_t* value);
// Drops one reference; JSONOperationException for a null value.
void JsonRelease(json_t* value);

// Writes "errorCode": the status's code, or 0 when the status is not an error. A null object
// is left alone.
void JsonSetErrorCode(json_t* object, EngineStatus status);
// As JsonSetErrorCode, but reports a failure to write the member as false instead of raising.
bool TrySetErrorCode(json_t* object, EngineStatus status) noexcept;

}  // namespace pellan
