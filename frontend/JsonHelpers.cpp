/*
 * Wraps the jansson C API in typed readers, writers, a parser and two serialisers, and turns every
 * library failure into one of three exception classes. Readers go through GetMember and
 * GetStringMember. Writers check their target with CheckTarget and hand newly created values to
 * StoreNew. Both serialisers first measure with MeasureDump and then fill a buffer of exactly that
 * size with DumpInto. Values are owned through JsonPtr, so a throw between creating a value and
 * storing it drops the reference.
 */
#include "frontend/JsonHelpers.h"

#include <limits>
#include <new>

#include "frontend/JsonMemory.h"

namespace pellan {

namespace {

// Every program that handles JSON through these helpers gets the wiping release installed
// before its first value exists.
[[maybe_unused]] const bool kJsonMemoryInstalled = (InstallJsonWipingMemory(), true);

constexpr std::size_t kDumpFlags = 0;
constexpr std::size_t kDumpTextFlags = JSON_ENSURE_ASCII;

// The largest text a SecureBuffer can hold with its NUL.
constexpr std::size_t kMaxBufferText = std::numeric_limits<std::uint32_t>::max() - 1;

// json_object_get also answers null when object is not an object, so a non-object argument
// surfaces as a missing member and raises JSONParseException.
const json_t* GetMember(const json_t* object, const char* name) {
    if (object == nullptr || name == nullptr) {
        throw JSONParseException();
    }
    const json_t* member = json_object_get(object, name);
    if (member == nullptr) {
        throw JSONParseException();
    }
    return member;
}

const json_t* GetStringMember(const json_t* object, const char* name) {
    const json_t* member = GetMember(object, name);
    if (!json_is_string(member)) {
        throw JSONParseException();
    }
    return member;
}

// Only the target is checked here; the value to be stored is checked by the caller or by StoreNew.
void CheckTarget(const json_t* object, const char* name) {
    if (object == nullptr || name == nullptr || !json_is_object(object)) {
        throw JSONWriteException();
    }
}

// Stores a value the caller created; the library releases it when it cannot be stored.
void StoreNew(json_t* object, const char* name, json_t* value) {
    // json_object_set_new takes the value's reference whether or not it stores it, so nothing is
    // released here on failure. A null value means the call that created it failed.
    if (value == nullptr || json_object_set_new(object, name, value) != 0) {
        throw JSONWriteException();
    }
}

// Serialises straight into the destination: the size is measured first, so the library never
// holds a text of its own that would need wiping.
std::size_t MeasureDump(const json_t* value, std::size_t flags) {
    if (value == nullptr) {
        throw JSONOperationException();
    }
    // With a null buffer json_dumpb only counts the bytes it would write. No valid JSON text is
    // empty, so 0 can only mean failure.
    const std::size_t size = json_dumpb(value, nullptr, 0, flags);
    if (size == 0) {
        throw JSONOperationException();
    }
    return size;
}

void DumpInto(const json_t* value, std::size_t flags, char* destination, std::size_t size) {
    // The second pass must produce exactly the measured count; any other count, a short write
    // included, raises.
    if (json_dumpb(value, destination, size, flags) != size) {
        throw JSONOperationException();
    }
}

}  // namespace

JsonPtr JsonNewObject() {
    JsonPtr object(json_object());
    if (!object) {
        throw JSONWriteException();
    }
    return object;
}

std::string JsonGetString(const json_t* object, const char* name) {
    const json_t* member = GetStringMember(object, name);
    // The length is passed explicitly, so a string holding an embedded NUL, which jansson allows,
    // is copied whole.
    return std::string(json_string_value(member), json_string_length(member));
}

std::int64_t JsonGetInteger(const json_t* object, const char* name) {
    const json_t* member = GetMember(object, name);
    if (!json_is_integer(member)) {
        throw JSONParseException();
    }
    return json_integer_value(member);
}

bool JsonGetBoolean(const json_t* object, const char* name) {
    const json_t* member = GetMember(object, name);
    if (!json_is_boolean(member)) {
        throw JSONParseException();
    }
    return json_is_true(member);
}

SecureBuffer JsonGetData(const json_t* object) {
    const json_t* member = GetStringMember(object, "data");
    const std::size_t length = json_string_length(member);
    // A longer string could not fit a SecureBuffer (see kMaxBufferText), so it is refused as
    // unparseable instead of being cut short.
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw JSONParseException();
    }
    try {
        return SecureBuffer(json_string_value(member), length);
    } catch (const std::bad_alloc&) {
        throw JSONParseException();
    }
}

std::vector<std::uint64_t> JsonGetOwners(const json_t* object) {
    const json_t* member = GetMember(object, "owners");
    if (!json_is_array(member)) {
        throw JSONParseException();
    }
    std::vector<std::uint64_t> owners;
    owners.reserve(json_array_size(member));
    // Any non-integer element aborts the whole read, and an empty array gives an empty vector. A
    // negative element such as -1 becomes 18446744073709551615.
    for (std::size_t i = 0; i < json_array_size(member); ++i) {
        const json_t* element = json_array_get(member, i);
        if (!json_is_integer(element)) {
            throw JSONParseException();
        }
        owners.push_back(static_cast<std::uint64_t>(json_integer_value(element)));
    }
    return owners;
}

void JsonSetInteger(json_t* object, const char* name, std::uint64_t value) {
    CheckTarget(object, name);
    // The cast keeps the 64 bits, so a value above 2^63−1 is stored as a negative integer; for
    // example, 2^64−1 is stored as -1.
    StoreNew(object, name, json_integer(static_cast<json_int_t>(value)));
}

void JsonSetString(json_t* object, const char* name, const char* text) {
    CheckTarget(object, name);
    if (text == nullptr) {
        throw JSONWriteException();
    }
    StoreNew(object, name, json_string(text));
}

void JsonSetObject(json_t* object, const char* name, json_t* value) {
    CheckTarget(object, name);
    // json_object_set adds its own reference. Unlike with StoreNew, the caller's value survives a
    // failed store and stays the caller's to release.
    if (value == nullptr || json_object_set(object, name, value) != 0) {
        throw JSONWriteException();
    }
}

void JsonSetOwners(json_t* object, std::span<const std::uint64_t> owners) {
    CheckTarget(object, "owners");
    // The array is held in a JsonPtr until it is stored, so a failed append releases the array and
    // every integer already in it. The object gains the member only at the end, which keeps it
    // unchanged on failure.
    JsonPtr array(json_array());
    if (!array) {
        throw JSONWriteException();
    }
    for (const std::uint64_t owner : owners) {
        if (json_array_append_new(array.get(), json_integer(static_cast<json_int_t>(owner))) != 0) {
            throw JSONWriteException();
        }
    }
    // release hands the reference to StoreNew, which passes it on to the object or lets the
    // library drop it.
    StoreNew(object, "owners", array.release());
}

JsonPtr JsonParse(const void* data, std::size_t length) {
    if (data == nullptr || length == 0) {
        throw JSONParseException();
    }
    json_error_t error;
    // Flags 0 make jansson reject a top-level scalar. The error details are not reported any
    // further.
    JsonPtr value(json_loadb(static_cast<const char*>(data), length, 0, &error));
    if (!value) {
        throw JSONParseException();
    }
    return value;
}

std::string JsonDumpText(const json_t* value) {
    const std::size_t size = MeasureDump(value, kDumpTextFlags);
    std::string text(size, '\0');
    // Dumping into text.data() fills the string's own storage, so no second copy exists, and the
    // string's size is exactly the measured length.
    DumpInto(value, kDumpTextFlags, text.data(), size);
    return text;
}

SecureBuffer JsonDumpBuffer(const json_t* value) {
    const std::size_t size = MeasureDump(value, kDumpFlags);
    // The cap keeps size + 1 within a SecureBuffer. A measured size of 4294967294 gives a
    // 4294967295-byte buffer; one byte more would not fit.
    if (size > kMaxBufferText) {
        throw JSONOperationException();
    }
    SecureBuffer buffer;
    try {
        // The buffer is one byte longer than the text, for the NUL that its length counts; the
        // dump writes only the first size bytes.
        buffer = SecureBuffer(size + 1);
    } catch (const std::bad_alloc&) {
        throw JSONOperationException();
    }
    DumpInto(value, kDumpFlags, reinterpret_cast<char*>(buffer.data()), size);
    return buffer;
}

void JsonRelease(json_t* value) {
    if (value == nullptr) {
        throw JSONOperationException();
    }
    json_decref(value);
}

void JsonSetErrorCode(json_t* object, EngineStatus status) {
    if (object == nullptr) {
        return;
    }
    JsonSetInteger(object, "errorCode", StatusCode(status));
}

bool TrySetErrorCode(json_t* object, EngineStatus status) noexcept {
    try {
        // JsonSetInteger raises only JSONWriteException, which derives from
        // JSONOperationException, so the catch covers every failure of the write. A null object
        // counts as success.
        JsonSetErrorCode(object, status);
        return true;
    } catch (const JSONOperationException&) {
        return false;
    }
}

}  // namespace pellan
