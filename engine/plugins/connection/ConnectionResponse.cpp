/*
 * Builds response objects from a received body. SetBody and AdoptBody both ask the kind's Accept
 * how many bytes form the text, then keep those bytes followed by a NUL. SetBody copies the bytes,
 * while AdoptBody moves the caller's storage in. MakeConnectionResponse tries the JSON kind first
 * and falls back to the raw kind. The fallback relies on AdoptBody leaving storage untouched on
 * failure.
 */
#include "engine/plugins/connection/ConnectionResponse.h"

#include <jansson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace pellan {
namespace {

// Frees the parsed tree on every return from Accept.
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
        SecureBuffer copy;
        if (keep != 0) {
            // Room for keep bytes plus a zero terminator. The copy is complete before body_
            // changes, so a bad_alloc keeps the old body.
            copy = SecureBuffer(keep + 1);
            std::memcpy(copy.data(), data, keep);
        }
        body_ = std::move(copy);
        bodyLength_ = keep;
    } catch (const std::bad_alloc&) {
        status = status::OutOfMemory;
    }
}

void ConnectionResponse::AdoptBody(EngineStatus& status, SecureBuffer& storage,
                                   std::size_t length) {
    // storage[length] must exist for the terminator: a 10-byte storage takes lengths up to 9. A
    // length of 0 passes even with empty storage.
    if (length >= storage.size() && length != 0) {
        status = status::GeneralFailure;
        return;
    }
    std::size_t keep = 0;
    // A length clamped at UINT32_MAX still exceeds kMaxResponseBodyLength, so both kinds reject
    // it.
    status = Accept(static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX)),
                    storage.data(), keep);
    if (IsError(status)) {
        return;
    }
    if (keep == 0) {
        body_.Clear();
        // With no body text, storage is released even on success.
        storage.Clear();
    } else {
        // keep can be smaller than length (the raw kind stops at a NUL), and it is always below
        // storage.size().
        storage[keep] = 0;
        body_ = std::move(storage);
    }
    bodyLength_ = keep;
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
    // The length is passed explicitly, so no terminator is needed. Only a successful parse to an
    // object is accepted.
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
    // For "ab\0cd" with len 5, keep is 2.
    keep = zero == nullptr
               ? len
               : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
    return kSuccess;
}

EngineStatus MakeConnectionResponse(SecureBuffer& storage, std::size_t length,
                                    std::unique_ptr<ConnectionResponse>& response) noexcept {
    try {
        std::unique_ptr<ConnectionResponse> made = std::make_unique<JsonConnectionResponse>();
        EngineStatus status = kSuccess;
        // The JSON attempt comes first. On failure the raw kind sees the same storage. response is
        // written only on success.
        made->AdoptBody(status, storage, length);
        if (IsError(status)) {
            made = std::make_unique<RawConnectionResponse>();
            made->AdoptBody(status, storage, length);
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
