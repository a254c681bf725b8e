/*
 * Converts between a web owner list and its JSON array text using jansson. Jansson values are held
 * in unique_ptr with json_decref as the deleter, and dumped text is released with free. Parsing
 * fills a separate list and moves it into owners only when every element is a string, so a failure
 * part-way leaves owners empty.
 */
#include "engine/policy/WebOwners.h"

#include <jansson.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace pellan {
namespace {

struct JsonDecref {
    void operator()(json_t* value) const noexcept { json_decref(value); }
};
using Json = std::unique_ptr<json_t, JsonDecref>;

struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};

}  // namespace

EngineStatus ParseWebOwners(std::string_view text, WebOwnerList& owners) {
    // Cleared first, so every failure path leaves owners empty.
    owners.clear();
    if (text.empty() || text.size() > kMaxWebOwnersText) {
        return status::InvalidWebOwners;
    }
    json_error_t error;
    // json_loadb takes an explicit length, so the text does not need a terminator.
    const Json root(json_loadb(text.data(), text.size(), 0, &error));
    if (!root || !json_is_array(root.get())) {
        return status::GeneralFailure;
    }
    try {
        WebOwnerList parsed;
        parsed.reserve(json_array_size(root.get()));
        std::size_t index;
        json_t* element;
        json_array_foreach(root.get(), index, element) {
            if (!json_is_string(element)) {
                return status::GeneralFailure;
            }
            // The explicit length keeps a string with an embedded NUL byte whole.
            parsed.emplace_back(json_string_value(element), json_string_length(element));
        }
        owners = std::move(parsed);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

EngineStatus WebOwnersText(const WebOwnerList& owners, std::string& text) {
    text.clear();
    const Json array(json_array());
    if (!array) {
        return status::GeneralFailure;
    }
    for (const std::string& owner : owners) {
        // json_stringn yields null for text that is not valid UTF-8, and appending null fails, so
        // such an owner gives GeneralFailure.
        if (json_array_append_new(array.get(), json_stringn(owner.data(), owner.size())) != 0) {
            return status::GeneralFailure;
        }
    }
    // JSON_COMPACT leaves out spaces, so the list {a, b} becomes ["a","b"].
    const std::unique_ptr<char, FreeText> dumped(json_dumps(array.get(), JSON_COMPACT));
    if (!dumped) {
        return status::GeneralFailure;
    }
    try {
        // Copying the dumped text can throw bad_alloc.
        text = dumped.get();
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

}  // namespace pellan
