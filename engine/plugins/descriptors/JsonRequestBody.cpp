/*
 * Builds a request body from a JSON template: SetBody parses the template, Apply reads each data
 * descriptor's protected value and either writes it into the document through SetValue or keeps it
 * as a one-time header, and the finished document is serialised into bodyText_. The first
 * descriptor that fails stops the build, and its status is the one reported.
 */
#include <jansson.h>

#include <cstring>
#include <new>
#include <utility>

#include "engine/plugins/descriptors/DescriptorRequestBody.h"
#include "engine/plugins/descriptors/DescriptorValue.h"
#include "engine/plugins/descriptors/JsonHandles.h"
#include "engine/plugins/descriptors/SetJsonValue.h"

namespace pellan {

void JsonRequestBody::SetValue(EngineStatus& status, const char* path, json_t* root,
                               std::uint32_t type, const char* text) {
    if (path == nullptr) {
        status = status::InvalidDescriptorPath;
        return;
    }
    // Type numbers above Boolean's are refused before the cast, so SetJsonValue only receives
    // declared DescriptorType values.
    if (type > static_cast<std::uint32_t>(DescriptorType::Boolean)) {
        status = status::InvalidDescriptor;
        return;
    }
    status = SetJsonValue(root, path, static_cast<DescriptorType>(type), text);
}

EngineStatus JsonRequestBody::Apply(json_t* root, const DataDescriptor& descriptor) {
    SecureBuffer text;
    EngineStatus status =
        ReadDescriptorValue({descriptor, url_, serverKeySet_}, pinningMode_, text);
    if (IsError(status)) {
        return status;
    }
    // A value that reads successfully but yields no bytes is still refused, since there would be
    // nothing to set or send.
    if (text.empty()) {
        return status::GeneralFailure;
    }
    const char* value = reinterpret_cast<const char*>(text.data());
    if (descriptor.location == DescriptorLocation::Body) {
        SetValue(status, descriptor.path.c_str(), root, static_cast<std::uint32_t>(descriptor.type),
                 value);
        return status;
    }
    // The buffer already holds the text and its NUL, the form a header value takes.
    headers_.push_back(HeaderEntry{descriptor.path, std::move(text), 1});
    return kSuccess;
}

void JsonRequestBody::SetBody(EngineStatus& status, std::uint32_t len, const char* text) {
    json_error_t error;
    // A null template gives a null root, which json_is_object rejects, so it reports
    // InvalidRequestBody just as unparsable text does.
    const JsonPtr root(text == nullptr ? nullptr : json_loadb(text, len, 0, &error));
    if (!json_is_object(root.get())) {
        status = status::InvalidRequestBody;
        return;
    }
    try {
        for (const DataDescriptor& descriptor : descriptors_) {
            status = Apply(root.get(), descriptor);
            if (IsError(status)) {
                return;
            }
        }
        const JsonTextPtr serialised(json_dumps(root.get(), JSON_COMPACT));
        if (!serialised) {
            status = status::GeneralFailure;
            return;
        }
        // bodyText_ changes only here, after every descriptor has been applied; every earlier
        // return leaves its previous content in place.
        bodyText_ = SecureBuffer::FromText(serialised.get());
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    status = kSuccess;
}

}  // namespace pellan
