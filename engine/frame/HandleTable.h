#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/frame/EngineObject.h"
#include "engine/frame/EngineStatus.h"
#include "engine/frame/FreeSlotSet.h"

namespace pellan {

// The engine's table of live objects. A handle is (slot index << 32) | object id; bits 48-63 are
// ignored on lookup, so a handle whose id no longer matches its slot finds nothing. The table
// holds raw pointers: entry points release what they remove. Not thread-safe; the engine lock
// guards it.
class HandleTable {
  public:
    static constexpr std::size_t kMaxSlots = 65535;

    // Stores the object in the lowest free slot; 0 when the table is full or cannot grow.
    EngineHandle Insert(EngineObject* object) noexcept;
    EngineObject* Find(EngineHandle handle) const noexcept;
    // Find, then null unless the object is of that type.
    EngineObject* FindOfType(EngineHandle handle, EngineObjectType type) const noexcept;
    // Empties the handle's slot (the object is not released); false when the handle is not live.
    bool Remove(EngineHandle handle) noexcept;
    // Releases every object still held and empties every slot.
    void ReleaseAll() noexcept;

    std::size_t SlotCount() const noexcept { return slots_.size(); }

  private:
    std::size_t SlotOf(EngineHandle handle) const noexcept;

    std::vector<EngineObject*> slots_;
    FreeSlotSet<kMaxSlots> free_;
};

}  // namespace pellan
