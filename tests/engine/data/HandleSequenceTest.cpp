/*
 * Checks how handles are numbered and how a full handle table behaves, running each test in a
 * fresh child process so that the engine's first objects are the test's own. A handle keeps the
 * table slot in its upper 32 bits and the object id in its lower 32. Slots are reused while ids
 * keep rising, so a handle to a destroyed object stops matching.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/frame/EngineContext.h"
#include "engine/frame/EngineState.h"
#include "engine/frame/HandleTable.h"
#include "tests/engine/harness/ChildProcess.h"
#include "tests/engine/harness/EngineSandbox.h"
#include "tests/engine/harness/NewValue.h"

namespace pellan::testing {
namespace {

// For example, Handle(1, 44) is 0x1'0000'002C.
constexpr EngineHandle Handle(std::uint64_t slot, std::uint32_t id) {
    return (slot << 32) | id;
}

// A cheap object of another type, to fill the handle table without sealing anything.
class Filler final : public EngineObject {
  public:
    // A type that is not a value, so the value calls must refuse it.
    EngineObjectType type() const override { return EngineObjectType::TransportSession; }
    void release() override { delete this; }
};

// Both tests need the first objects of a process, so each runs in a fresh child.
void ExpectChildPasses(const EngineSandbox& sandbox) {
    // The child reruns this same test in the sandbox's environment, and its output is attached to
    // a failure.
    const ChildResult child = RunThisTestInChild(sandbox.environment());
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(HandleSequence, ObjectsTakeIdsAfterTheDeviceIdentityAndStaleHandlesFindNothing) {
    if (!InChild()) {
        ExpectChildPasses(EngineSandbox());
        return;
    }
    ASSERT_EQ(EngineSandbox::Borrow().Start(), kSuccess);
    ASSERT_NE(Engine().context->identity(), nullptr);
    // The device identity takes id 42, so the next two values get ids 43 and 44, in slots 0 and 1.
    EXPECT_EQ(Engine().context->identity()->objectId(), 42u);

    EngineHandle first = 0;
    EngineHandle second = 0;
    ASSERT_EQ(NewValue{}.Create(first), kSuccess);
    ASSERT_EQ(NewValue{}.Create(second), kSuccess);
    EXPECT_EQ(first, Handle(0, 43));
    EXPECT_EQ(second, Handle(1, 44));

    ASSERT_EQ(SecureDataDestroy(first), kSuccess);
    EngineHandle third = 0;
    ASSERT_EQ(NewValue{}.Create(third), kSuccess);
    // The freed slot 0 is reused with the next id, 45, so first (slot 0, id 43) no longer names an
    // object.
    EXPECT_EQ(third, Handle(0, 45));
    std::uint32_t size = 0;
    EXPECT_EQ(SecureDataGetDataSize(first, &size), status::InvalidHandle);
    EXPECT_EQ(SecureDataGetDataSize(third, &size), kSuccess);
    // The top sixteen bits are not part of the lookup.
    EXPECT_EQ(SecureDataGetDataSize(third | (0xABCDull << 48), &size), kSuccess);
}

TEST(HandleSequence, FullTableRefusesNewValuesUntilOneIsDestroyed) {
    if (!InChild()) {
        ExpectChildPasses(EngineSandbox());
        return;
    }
    ASSERT_EQ(EngineSandbox::Borrow().Start(), kSuccess);
    HandleTable& table = *Engine().handles;
    std::vector<EngineHandle> fillers;
    // Fills the table with fillers until one free slot is left.
    while (table.SlotCount() < HandleTable::kMaxSlots - 1) {
        const EngineHandle handle = table.Insert(new Filler());
        ASSERT_NE(handle, 0u);
        fillers.push_back(handle);
    }
    // An object of another type is no value.
    std::uint32_t size = 0;
    EXPECT_EQ(SecureDataGetDataSize(fillers.front(), &size), status::InvalidHandle);
    EXPECT_EQ(SecureDataDestroy(fillers.front()), status::InvalidHandle);

    EngineHandle last = 0;
    ASSERT_EQ(NewValue{}.Create(last), kSuccess);
    // The value takes the last slot, index kMaxSlots - 1.
    EXPECT_EQ(last >> 32, HandleTable::kMaxSlots - 1);

    // Starts non-zero to show that a refusal clears the handle; an import is refused in the same
    // way.
    EngineHandle refused = 0xFFFF;
    EXPECT_EQ(NewValue{}.Create(refused), status::OutOfMemory);
    EXPECT_EQ(refused, 0u);
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(ExportValue(last, blob), kSuccess);
    EXPECT_EQ(ImportValue(blob, 0, refused), status::OutOfMemory);

    ASSERT_EQ(SecureDataDestroy(last), kSuccess);
    EngineHandle reused = 0;
    ASSERT_EQ(NewValue{}.Create(reused), kSuccess);
    EXPECT_EQ(reused >> 32, HandleTable::kMaxSlots - 1);
    // The slot is reused but the id is new, so the handle differs.
    EXPECT_NE(reused, last);
    // Releases what the table holds, fillers included.
    table.ReleaseAll();
}

}  // namespace
}  // namespace pellan::testing
