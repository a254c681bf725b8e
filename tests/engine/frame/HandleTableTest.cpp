/*
 * Tests HandleTable, which maps 64-bit handles to engine objects. A handle carries a slot index
 * from bit 32 and the object's id in the low 32 bits. A lookup succeeds only while that slot still
 * holds an object with that id. Insert fills the lowest free slot, up to kMaxSlots, and returns 0
 * on failure. The tests also cover the object-id counter, type-checked lookups, the engine-wide
 * table behind FindSecureData and FindTransportSession, and ReleaseAll.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/frame/EngineState.h"
#include "engine/frame/HandleTable.h"
#include "tests/engine/frame/TestObject.h"

namespace pellan {
namespace {

using testing::TestObject;

// Builds a handle in the table's layout; for example, Handle(2, 44) is 0x20000002C.
constexpr EngineHandle Handle(std::uint64_t slot, std::uint32_t id) {
    return (slot << 32) | id;
}

// Creates three objects and inserts them into a new table; true when ids and handles are the
// first ones a process hands out.
bool FirstObjectsTakeTheFirstIds() {
    TestObject first;
    TestObject second;
    TestObject third;
    HandleTable table;
    const EngineHandle handles[] = {table.Insert(&first), table.Insert(&second),
                                    table.Insert(&third)};
    const std::uint32_t ids[] = {first.objectId(), second.objectId(), third.objectId()};
    std::fprintf(stderr, "ids %u %u %u, handles %#llx %#llx %#llx\n", ids[0], ids[1], ids[2],
                 static_cast<unsigned long long>(handles[0]),
                 static_cast<unsigned long long>(handles[1]),
                 static_cast<unsigned long long>(handles[2]));
    // The test expects a fresh process to hand out ids 42, 43 and 44 first, and slots to fill from
    // 0.
    return ids[0] == 42 && ids[1] == 43 && ids[2] == 44 && handles[0] == Handle(0, 42) &&
           handles[1] == Handle(1, 43) && handles[2] == Handle(2, 44);
}

TEST(EngineObjectIdDeathTest, FirstObjectsTake42AndUpAndFillSlotsInOrder) {
    // A fresh process, so the id counter is untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child at once with the check's result as its exit code, skipping destructors
    // and exit handlers. The empty pattern accepts any stderr output.
    EXPECT_EXIT(std::_Exit(FirstObjectsTakeTheFirstIds() ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
}

TEST(EngineObjectIdTest, CounterSkipsIdZeroWhenItsLowBitsWrap) {
    std::atomic<std::uint64_t> counter{0xFFFFFFFFull};
    EXPECT_EQ(TakeObjectId(counter), 0xFFFFFFFFu);
    // After 0xFFFFFFFF the counter reaches 0x100000000, whose low 32 bits are zero. That value is
    // skipped and 1 is taken instead, leaving the counter at 0x100000002.
    EXPECT_EQ(TakeObjectId(counter), 1u);
    EXPECT_EQ(counter.load(), 0x100000002ull);
}

TEST(HandleTableTest, LookupNeedsTheSlotsCurrentId) {
    HandleTable table;
    TestObject a, b;
    const EngineHandle ha = table.Insert(&a);
    ASSERT_NE(ha, 0u);
    EXPECT_EQ(table.Find(ha), &a);
    // Bits 48-63 are not part of the handle.
    EXPECT_EQ(table.Find(ha | (0xBEEFull << 48)), &a);

    ASSERT_TRUE(table.Remove(ha));
    EXPECT_EQ(table.Find(ha), nullptr);
    EXPECT_FALSE(table.Remove(ha));

    // b reuses slot 0 but gets a new id, so ha's old id no longer matches the slot.
    const EngineHandle hb = table.Insert(&b);
    EXPECT_EQ(hb >> 32, ha >> 32) << "the freed slot is reused";
    EXPECT_EQ(table.Find(hb), &b);
    EXPECT_EQ(table.Find(ha), nullptr) << "a stale handle must not reach the new object";
    EXPECT_FALSE(table.Remove(ha));
    EXPECT_EQ(table.Find(hb), &b);
}

TEST(HandleTableTest, HandlesThatNameNoLiveObjectFindNothing) {
    HandleTable table;
    TestObject a;
    const EngineHandle ha = table.Insert(&a);
    // Flipping bit 40 moves the handle to slot 256 with the same id. Each case fails either the
    // slot range check or the id check.
    const EngineHandle cases[] = {
        0,
        Handle(1, a.objectId()),        // slot beyond the table
        Handle(0xFFFF, a.objectId()),   // highest index there can be
        Handle(0, a.objectId() + 1),    // wrong id
        ha ^ (std::uint64_t{1} << 40),  // another slot index
    };
    for (EngineHandle h : cases) {
        EXPECT_EQ(table.Find(h), nullptr) << std::hex << h;
    }
    // Null cannot be inserted, and 0 is the failure handle, the same value Find refuses above.
    EXPECT_EQ(table.Insert(nullptr), 0u);
}

TEST(HandleTableTest, TypedLookupRefusesOtherTypes) {
    HandleTable table;
    TestObject data(EngineObjectType::SecureData);
    TestObject session(EngineObjectType::TransportSession);
    const EngineHandle hd = table.Insert(&data);
    const EngineHandle hs = table.Insert(&session);
    EXPECT_EQ(table.FindOfType(hd, EngineObjectType::SecureData), &data);
    EXPECT_EQ(table.FindOfType(hd, EngineObjectType::TransportSession), nullptr);
    EXPECT_EQ(table.FindOfType(hs, EngineObjectType::TransportSession), &session);
    EXPECT_EQ(table.FindOfType(hs, EngineObjectType::SecureData), nullptr);
}

TEST(HandleTableTest, EngineLookupsWorkOnlyOnceTheTableExists) {
    EngineState& engine = Engine();
    // The engine's table starts out null. This test creates it and resets it at the end, so this
    // precondition still holds for later tests.
    ASSERT_EQ(engine.handles, nullptr);
    TestObject data(EngineObjectType::SecureData);
    TestObject session(EngineObjectType::TransportSession);
    // Without a table, the engine lookups return null.
    EXPECT_EQ(FindSecureData(Handle(0, data.objectId())), nullptr);

    engine.handles = std::make_unique<HandleTable>();
    const EngineHandle hd = engine.handles->Insert(&data);
    const EngineHandle hs = engine.handles->Insert(&session);
    EXPECT_EQ(FindSecureData(hd), &data);
    EXPECT_EQ(FindTransportSession(hd), nullptr);
    EXPECT_EQ(FindTransportSession(hs), &session);
    EXPECT_EQ(FindSecureData(hs), nullptr);
    EXPECT_EQ(FindSecureData(0), nullptr);
    engine.handles.reset();
}

TEST(HandleTableTest, FullTableRefusesThenReusesTheLowestFreedSlot) {
    HandleTable table;
    std::vector<std::unique_ptr<TestObject>> objects;
    std::vector<EngineHandle> handles;
    for (std::size_t i = 0; i < HandleTable::kMaxSlots; ++i) {
        objects.push_back(std::make_unique<TestObject>());
        handles.push_back(table.Insert(objects.back().get()));
        // Slots fill in index order, so the i-th insert lands in slot i.
        ASSERT_EQ(handles.back() >> 32, i);
    }
    TestObject extra;
    EXPECT_EQ(table.Insert(&extra), 0u);
    EXPECT_EQ(table.SlotCount(), HandleTable::kMaxSlots);

    ASSERT_TRUE(table.Remove(handles[40000]));
    ASSERT_TRUE(table.Remove(handles[70]));
    ASSERT_TRUE(table.Remove(handles[65534]));
    TestObject r1, r2, r3, r4;
    // Freed slots are handed out lowest index first, not in the order they were freed (40000, 70,
    // 65534). The table never grows past kMaxSlots.
    EXPECT_EQ(table.Insert(&r1) >> 32, 70u);
    EXPECT_EQ(table.Insert(&r2) >> 32, 40000u);
    EXPECT_EQ(table.Insert(&r3) >> 32, 65534u);
    EXPECT_EQ(table.Insert(&r4), 0u);
    EXPECT_EQ(table.SlotCount(), HandleTable::kMaxSlots);
}

TEST(HandleTableTest, ReleaseAllReleasesEachLiveObjectOnce) {
    HandleTable table;
    int releases[3] = {};
    TestObject a(EngineObjectType::SecureData, &releases[0]);
    TestObject b(EngineObjectType::TransportSession, &releases[1]);
    TestObject c(EngineObjectType::SecureData, &releases[2]);
    const EngineHandle ha = table.Insert(&a);
    table.Insert(&b);
    const EngineHandle hc = table.Insert(&c);
    table.Remove(hc);

    // ReleaseAll releases each object still in the table once and empties the table. A second call
    // therefore releases nothing, and the next insert lands in slot 0.
    table.ReleaseAll();
    EXPECT_EQ(releases[0], 1);
    EXPECT_EQ(releases[1], 1);
    EXPECT_EQ(releases[2], 0) << "a removed object belongs to its caller";
    EXPECT_EQ(table.Find(ha), nullptr);
    table.ReleaseAll();
    EXPECT_EQ(releases[0], 1);
    TestObject d;
    EXPECT_EQ(table.Insert(&d) >> 32, 0u);
}

}  // namespace
}  // namespace pellan
