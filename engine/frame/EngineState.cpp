/*
 * Holds the single process-wide engine state and the typed handle lookups built on it.
 */
#include "engine/frame/EngineState.h"

#include "platform/Immortal.h"

namespace pellan {
namespace {

EngineObject* FindTyped(EngineHandle handle, EngineObjectType type) noexcept {
    const HandleTable* table = Engine().handles.get();
    // Handle 0 and a table not yet made are answered as null before the table is asked.
    if (handle == 0 || table == nullptr) {
        return nullptr;
    }
    return table->FindOfType(handle, type);
}

}  // namespace

EngineState& Engine() noexcept {
    // A function-local static is built on first call, and C++ makes that first construction
    // thread-safe.
    static Immortal<EngineState> state;
    return state.get();
}

EngineStatus SetEngineSetting(std::uint32_t number, const void* bytes,
                              std::size_t length) noexcept {
    return Engine().settings.Set(number, bytes, length);
}

EngineObject* FindSecureData(EngineHandle handle) noexcept {
    return FindTyped(handle, EngineObjectType::SecureData);
}

EngineObject* FindTransportSession(EngineHandle handle) noexcept {
    return FindTyped(handle, EngineObjectType::TransportSession);
}

}  // namespace pellan
