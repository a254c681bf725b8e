#include "engine/plugins/connection/ResponseCollector.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/plugins/connection/ConnectionResponse.h"

namespace pellan {

void ResponseCollector::Reset() noexcept {
    body_.Clear();
    bodyLength_ = 0;
    headerText_.Clear();
    headerLength_ = 0;
    bodyTooLarge_ = false;
}

std::size_t ResponseCollector::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<ResponseCollector*>(self)->AppendBody(data, size, count);
}

std::size_t ResponseCollector::OnHeader(char* data, std::size_t size, std::size_t count,
                                        void* self) {
    return static_cast<ResponseCollector*>(self)->AppendHeader(data, size, count);
}

int ResponseCollector::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const ResponseCollector*>(self)->Aborted() ? 1 : 0;
}

std::size_t ResponseCollector::AppendBody(const char* data, std::size_t size,
                                          std::size_t count) noexcept {
    std::size_t length = 0;
    if (Aborted() || __builtin_mul_overflow(size, count, &length)) {
        return 0;
    }
    // Responses are bounded before they are held, not after: a server cannot make the service
    // hold more than the largest body it would keep.
    if (length > kMaxResponseBodyLength - bodyLength_) {
        bodyTooLarge_ = true;
        return 0;
    }
    // Room for the bytes and a terminator, grown geometrically so that a large body is not
    // copied once per arriving chunk.
    const std::size_t needed = bodyLength_ + length + 1;
    if (needed > body_.size()) {
        try {
            const std::size_t doubled =
                std::min<std::size_t>(2 * std::size_t{body_.size()}, kMaxResponseBodyLength + 1);
            SecureBuffer grown(std::max(needed, doubled));
            if (bodyLength_ != 0) {
                std::memcpy(grown.data(), body_.data(), bodyLength_);
            }
            body_ = std::move(grown);
        } catch (const std::exception&) {
            return 0;
        }
    }
    std::memcpy(body_.data() + bodyLength_, data, length);
    bodyLength_ += length;
    return length;
}

std::size_t ResponseCollector::AppendHeader(const char* data, std::size_t size,
                                            std::size_t count) noexcept {
    std::size_t length = 0;
    if (__builtin_mul_overflow(size, count, &length)) {
        return 0;
    }
    // Any count but the one received makes libcurl stop the transfer.
    const std::size_t refused = length == 0 ? 1 : 0;
    try {
        if (headerText_.empty()) {
            headerText_ = SecureBuffer(kHeaderCapacity);
        }
    } catch (const std::bad_alloc&) {
        return refused;
    }
    if (length >= kHeaderCapacity - headerLength_) {
        return refused;
    }
    std::memcpy(headerText_.data() + headerLength_, data, length);
    headerLength_ += length;
    return length;
}

}  // namespace pellan
