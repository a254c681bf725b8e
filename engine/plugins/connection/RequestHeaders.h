#pragma once

#include <span>
#include <vector>

#include "engine/frame/EngineStatus.h"
#include "engine/plugins/connection/CurlHandles.h"
#include "engine/plugins/connection/HeaderEntry.h"

namespace pellan {

// The request headers of one connection, in the order they were first added.
class RequestHeaders {
  public:
    // The longest name or value a header line may carry.
    static constexpr std::size_t kMaxPartLength = 32768;

    // Replaces the value and once flag of the entry with the same name (byte for byte), or
    // appends a copy. NullArgument for a null entry and for a name or value with a line break,
    // which would let the caller write header lines of its own choosing; OutOfMemory when the
    // copy cannot be made (nothing changes then).
    EngineStatus Add(const HeaderEntry* entry) noexcept;
    void Clear() noexcept { entries_.clear(); }
    // Drops the entries added for one request, keeping the others in order.
    void RemoveOnce() noexcept;

    // Appends "name:value" for each entry to list. StringTooLong for a name or value longer
    // than kMaxPartLength, OutOfMemory when libcurl cannot copy a line.
    EngineStatus AppendLines(CurlSlistPtr& list) const noexcept;

    std::span<const HeaderEntry> Entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

  private:
    std::vector<HeaderEntry> entries_;
};

}  // namespace pellan
