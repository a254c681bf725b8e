#include "engine/plugins/connection/ResponseCollector.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/plugins/connection/ConnectionResponse.h"

namespace pellan {

void ResponseCollector::Reset() noexcept {
    body_ = SecureVector<std::uint8_t>();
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
    if (length > kMaxResponseBodyLength - body_.size()) {
        bodyTooLarge_ = true;
        return 0;
    }
    const std::size_t needed = body_.size() + length + 1;
    try {
        if (needed > body_.capacity()) {
            body_.reserve(std::max(needed, body_.capacity() * 2));
        }
        body_.insert(body_.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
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
