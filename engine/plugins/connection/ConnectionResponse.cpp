#include "engine/plugins/connection/ConnectionResponse.h"

#include <jansson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace pellan {
namespace {

struct JsonDecref {
    void operator()(json_t* value) const noexcept { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDecref>;

}  // namespace

void ConnectionResponse::SetBody(EngineStatus& status, std::uint32_t len,
                                 const std::uint8_t* data) {
    std::size_t keep = 0;
    status = Accept(len, data, keep);
    if (IsError(status)) {
        return;
    }
    try {
        SecureVector<std::uint8_t> copy;
        if (keep != 0) {
            copy.reserve(keep + 1);
            copy.assign(data, data + keep);
            copy.push_back(0);
        }
        body_ = std::move(copy);
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

void ConnectionResponse::AdoptBody(EngineStatus& status, SecureVector<std::uint8_t>& bytes) {
    std::size_t keep = 0;
    status = Accept(static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX)),
                    bytes.data(), keep);
    if (IsError(status)) {
        return;
    }
    try {
        if (keep == 0) {
            bytes.clear();
        } else {
            bytes.resize(keep);
            bytes.push_back(0);
        }
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
        return;
    }
    body_ = std::move(bytes);
    bytes = SecureVector<std::uint8_t>();
}

EngineStatus ConnectionResponse::SetHeaderText(std::string_view text) noexcept {
    if (text.size() > kMaxResponseHeaderLength) {
        return status::StringTooLong;
    }
    try {
        headerText_ = SecureBuffer::FromText(text);
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

EngineStatus JsonConnectionResponse::Accept(std::uint32_t len, const std::uint8_t* data,
                                            std::size_t& keep) const {
    if (len == 0 || data == nullptr) {
        return status::TransferFailed;
    }
    if (len > kMaxResponseBodyLength) {
        return status::InvalidRequestBody;
    }
    json_error_t error;
    const JsonPtr root(json_loadb(reinterpret_cast<const char*>(data), len, 0, &error));
    if (!json_is_object(root.get())) {
        return status::InvalidResponseBody;
    }
    keep = len;
    return kSuccess;
}

EngineStatus RawConnectionResponse::Accept(std::uint32_t len, const std::uint8_t* data,
                                           std::size_t& keep) const {
    if (len == 0) {
        keep = 0;
        return kSuccess;
    }
    if (data == nullptr) {
        return status::NullArgument;
    }
    if (len > kMaxResponseBodyLength) {
        return status::StringTooLong;
    }
    const void* zero = std::memchr(data, 0, len);
    keep = zero == nullptr
               ? len
               : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
    return kSuccess;
}

EngineStatus MakeConnectionResponse(SecureVector<std::uint8_t>& bytes,
                                    std::unique_ptr<ConnectionResponse>& response) noexcept {
    try {
        std::unique_ptr<ConnectionResponse> made = std::make_unique<JsonConnectionResponse>();
        EngineStatus status = kSuccess;
        made->AdoptBody(status, bytes);
        if (IsError(status)) {
            made = std::make_unique<RawConnectionResponse>();
            made->AdoptBody(status, bytes);
        }
        if (!IsError(status)) {
            response = std::move(made);
        }
        return status;
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
}

}  // namespace pellan
