/*
 * Maps object pointers to 64-bit handles that carry a slot index in bits 32-47 and the object's id
 * in the low 32 bits. Insert fills the lowest freed slot before it grows the vector. Remove and
 * ReleaseAll hand slots back to the free set. Every lookup goes through SlotOf, which turns a
 * stale handle into nothing: its slot is out of range, empty, or now holds an object whose id
 * differs.
 */
#include "engine/frame/HandleTable.h"

#include <new>

namespace pellan {
namespace {

constexpr unsigned kIndexShift = 32;
// Only 16 index bits are read. This is enough because Insert keeps every index below kMaxSlots
// (65535).
constexpr EngineHandle kIndexMask = 0xFFFF;

// The id fills the low 32 bits. For example, index 3 with id 0x10 gives 0x0000000300000010.
EngineHandle MakeHandle(std::size_t index, std::uint32_t id) {
    return (static_cast<EngineHandle>(index) << kIndexShift) | id;
}

}  // namespace

EngineHandle HandleTable::Insert(EngineObject* object) noexcept {
    if (object == nullptr) {
        // A null object gets 0, the same value that reports a full table or a failed allocation.
        return 0;
    }
    const std::uint32_t id = object->objectId();
    if (const auto index = free_.Lowest()) {
        free_.Erase(*index);
        slots_[*index] = object;
        return MakeHandle(*index, id);
    }
    // This check runs before growing, so a new index never reaches kMaxSlots and always fits the
    // 16-bit mask.
    if (slots_.size() >= kMaxSlots) {
        return 0;
    }
    try {
        slots_.push_back(object);
    } catch (const std::bad_alloc&) {
        // Insert is noexcept, so a failed growth is reported as 0 rather than thrown.
        return 0;
    }
    return MakeHandle(slots_.size() - 1, id);
}

std::size_t HandleTable::SlotOf(EngineHandle handle) const noexcept {
    const auto index = static_cast<std::size_t>((handle >> kIndexShift) & kIndexMask);
    if (index >= slots_.size() || slots_[index] == nullptr ||
        slots_[index]->objectId() != static_cast<std::uint32_t>(handle)) {
        // kMaxSlots means "no slot". No real index can equal it, because the vector never holds
        // more than kMaxSlots entries.
        return kMaxSlots;
    }
    return index;
}

EngineObject* HandleTable::Find(EngineHandle handle) const noexcept {
    const std::size_t index = SlotOf(handle);
    return index < kMaxSlots ? slots_[index] : nullptr;
}

EngineObject* HandleTable::FindOfType(EngineHandle handle, EngineObjectType type) const noexcept {
    EngineObject* object = Find(handle);
    return object != nullptr && object->type() == type ? object : nullptr;
}

bool HandleTable::Remove(EngineHandle handle) noexcept {
    const std::size_t index = SlotOf(handle);
    if (index >= kMaxSlots) {
        return false;
    }
    slots_[index] = nullptr;
    free_.Add(index);
    return true;
}

void HandleTable::ReleaseAll() noexcept {
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        if (EngineObject* object = slots_[index]) {
            // The slot is emptied and freed before release runs, so the table never holds a
            // pointer to a released object. The vector keeps its length.
            slots_[index] = nullptr;
            free_.Add(index);
            object->release();
        }
    }
}

}  // namespace pellan
