/*
 * Hands out nonzero 32-bit object ids from one shared atomic counter.
 */
#include "engine/frame/EngineObject.h"

namespace pellan {
namespace {

constinit std::atomic<std::uint64_t> g_nextObjectId{42};

}  // namespace

std::uint32_t TakeObjectId(std::atomic<std::uint64_t>& counter) noexcept {
    for (;;) {
        // fetch_add keeps draws distinct across threads; a counter at 0x100000000 truncates to 0,
        // which is skipped, and the next draw gives 1.
        const auto id = static_cast<std::uint32_t>(counter.fetch_add(1));
        if (id != 0) {
            return id;
        }
    }
}

std::uint32_t NextObjectId() noexcept {
    return TakeObjectId(g_nextObjectId);
}

EngineObject::~EngineObject() = default;

}  // namespace pellan
