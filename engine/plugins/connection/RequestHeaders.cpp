/*
 * Keeps a connection's request headers and turns them into libcurl header lines. Add rejects line
 * breaks and merges entries by name, RemoveOnce drops the per-request entries, and AppendLines
 * builds each "name:value" line in a reused buffer before libcurl copies it into the list.
 */
#include "engine/plugins/connection/RequestHeaders.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "engine/frame/WipingAllocator.h"

namespace pellan {
namespace {

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The name is read up to its first NUL, so a name with an embedded NUL compares and prints as its
// prefix.
std::string_view NameOf(const HeaderEntry& entry) {
    return std::string_view(entry.name.c_str());
}

}  // namespace

EngineStatus RequestHeaders::Add(const HeaderEntry* entry) noexcept {
    if (entry == nullptr) {
        return status::NullArgument;
    }
    const std::string_view name = NameOf(*entry);
    const std::string_view value = entry->value.TextView();
    if (HasLineBreak(name) || HasLineBreak(value)) {
        return status::NullArgument;
    }
    try {
        // The copy is made before the entries are searched or changed, so an allocation failure
        // leaves them as they were.
        SecureBuffer valueCopy = SecureBuffer::FromText(value);
        auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [name](const HeaderEntry& e) { return NameOf(e) == name; });
        if (same != entries_.end()) {
            same->value = std::move(valueCopy);
            same->once = entry->once;
            return kSuccess;
        }
        entries_.push_back(HeaderEntry{std::string(name), std::move(valueCopy), entry->once});
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    } catch (const std::length_error&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

void RequestHeaders::RemoveOnce() noexcept {
    // Only a flag of exactly 1 marks a one-request header; any other value is kept.
    std::erase_if(entries_, [](const HeaderEntry& e) { return e.once == 1; });
}

EngineStatus RequestHeaders::AppendLines(CurlSlistPtr& list) const noexcept {
    try {
        SecureVector<char> line;
        for (const HeaderEntry& entry : entries_) {
            const std::string_view name = NameOf(entry);
            const std::string_view value = entry.value.TextView();
            if (name.size() > kMaxPartLength || value.size() > kMaxPartLength) {
                // Lines already appended stay in list when a later entry fails.
                return status::StringTooLong;
            }
            line.assign(name.begin(), name.end());
            line.push_back(':');
            line.insert(line.end(), value.begin(), value.end());
            line.push_back('\0');
            curl_slist* head = curl_slist_append(list.get(), line.data());
            if (head == nullptr) {
                return status::OutOfMemory;
            }
            (void)list.release();
            list.reset(head);
        }
    } catch (const std::bad_alloc&) {
        return status::OutOfMemory;
    }
    return kSuccess;
}

}  // namespace pellan
