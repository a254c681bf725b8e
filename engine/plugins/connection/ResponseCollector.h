#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/frame/SecureBuffer.h"
#include "engine/plugins/connection/AbortState.h"

namespace pellan {

// Collects one transfer's response header text and body, and stops the transfer once the
// connection is aborted. The callbacks are libcurl's write, header and transfer-progress
// functions with the collector as their data pointer.
class ResponseCollector {
  public:
    // The header text must stay below this many bytes.
    static constexpr std::uint32_t kHeaderCapacity = 32768;

    // abort is read, never changed, by the callbacks.
    explicit ResponseCollector(const AbortState& abort) noexcept : abort_(abort) {}

    // Wipes and drops what the last transfer collected.
    void Reset() noexcept;

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // The body's storage: BodyLength() bytes, then at least one byte of room.
    SecureBuffer& BodyStorage() noexcept { return body_; }
    std::size_t BodyLength() const noexcept { return bodyLength_; }
    bool HasHeaderText() const noexcept { return !headerText_.empty(); }
    std::string_view HeaderText() const noexcept {
        return {reinterpret_cast<const char*>(headerText_.data()), headerLength_};
    }
    // The body grew past the largest response a connection keeps.
    bool BodyTooLarge() const noexcept { return bodyTooLarge_; }

  private:
    std::size_t AppendBody(const char* data, std::size_t size, std::size_t count) noexcept;
    std::size_t AppendHeader(const char* data, std::size_t size, std::size_t count) noexcept;
    bool Aborted() const noexcept { return abort_.Aborted(); }

    const AbortState& abort_;
    SecureBuffer body_;
    std::size_t bodyLength_ = 0;
    SecureBuffer headerText_;
    std::size_t headerLength_ = 0;
    bool bodyTooLarge_ = false;
};

}  // namespace pellan
