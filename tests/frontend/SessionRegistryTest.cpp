/*
 * Checks which secure-data and transport handles SessionRegistry records for each session
 * identifier, and how sessions end. The clock is driven by hand through AdvanceTick, so expiry is
 * followed step by step without the expiry thread. A session ends at the second tick after its
 * last activity, and both adding a handle and Touch count as activity. The last test uses the
 * shared engine to show that ending a session destroys the engine objects it held, while an active
 * session keeps its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/Engine.h"
#include "frontend/SessionRegistry.h"
#include "tests/engine/harness/NewValue.h"
#include "tests/engine/harness/SharedEngine.h"
#include "tests/support/Eventually.h"

namespace pellan::testing {
namespace {

constexpr std::string_view kSessionA = "{AAAAAAAA-0000-4000-8000-000000000001}";
constexpr std::string_view kSessionB = "{BBBBBBBB-0000-4000-8000-000000000002}";

// Handles in a slot no test reaches, so that the clean-up of an ended session never meets a real
// object of the engine these tests share.
constexpr EngineHandle Unused(std::uint32_t id) {
    // The slot goes in the upper 32 bits and id in the lower 32, so each id gives a distinct
    // handle within that one slot.
    return (EngineHandle{0xFFF0} << 32) | id;
}

TEST(SessionRegistry, EachSessionOwnsOnlyWhatWasRecordedForIt) {
    SessionRegistry registry;
    registry.AddSecureData(kSessionA, Unused(1));
    registry.AddTransport(kSessionA, Unused(2));

    EXPECT_TRUE(registry.OwnsSecureData(kSessionA, Unused(1)));
    EXPECT_TRUE(registry.OwnsTransport(kSessionA, Unused(2)));
    EXPECT_FALSE(registry.OwnsSecureData(kSessionB, Unused(1))) << "another session";
    EXPECT_FALSE(registry.OwnsTransport(kSessionA, Unused(1))) << "the other kind";
    EXPECT_FALSE(registry.OwnsSecureData(kSessionA, Unused(2))) << "the other kind";
    EXPECT_FALSE(registry.OwnsSecureData("", Unused(1))) << "no session";

    registry.RemoveTransport(kSessionA, Unused(3));  // not held: nothing changes
    EXPECT_TRUE(registry.OwnsTransport(kSessionA, Unused(2)));
    registry.RemoveSecureData(kSessionA, Unused(1));
    EXPECT_FALSE(registry.OwnsSecureData(kSessionA, Unused(1)));
    registry.AddSecureData(kSessionA, Unused(1));
    registry.AddSecureData(kSessionA, Unused(1));
    registry.RemoveSecureData(kSessionA, Unused(1));
    EXPECT_FALSE(registry.OwnsSecureData(kSessionA, Unused(1))) << "a set keeps one copy";
}

TEST(SessionRegistry, IdentifiersCompareByteForByte) {
    SessionRegistry registry;
    registry.AddSecureData("{abc}", Unused(7));
    EXPECT_TRUE(registry.OwnsSecureData("{abc}", Unused(7)));
    EXPECT_FALSE(registry.OwnsSecureData("{ABC}", Unused(7)));
    // Identifiers are not normalised: case matters, and an embedded NUL makes a different, longer
    // key.
    EXPECT_FALSE(registry.OwnsSecureData(std::string_view("{abc}\0", 6), Unused(7)));
}

// Each step is an activity of session A (or none) followed by one tick; the session must be
// there after the tick exactly when `alive` says so.
TEST(SessionRegistry, ASessionEndsAtTheSecondTickWithoutActivity) {
    struct Step {
        bool touch;
        bool alive;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"touched once", {{true, true}, {false, false}}},
        {"touched again before the second tick", {{true, true}, {true, true}, {false, false}}},
        {"kept alive every tick", {{true, true}, {true, true}, {true, true}, {false, false}}},
    };
    for (const Case& c : cases) {
        SessionRegistry registry;
        // B is added before the first tick and never touched again. Every case has at least two
        // ticks, so B must be gone by the end of each case.
        registry.AddSecureData(kSessionB, Unused(2));  // idle throughout
        int tick = 0;
        for (const Step& step : c.steps) {
            if (step.touch) {
                // Adding a handle counts as activity, so no separate Touch is needed here.
                registry.AddSecureData(kSessionA, Unused(1));
            }
            registry.AdvanceTick();
            ++tick;
            EXPECT_EQ(registry.OwnsSecureData(kSessionA, Unused(1)), step.alive)
                << c.what << ", tick " << tick;
        }
        EXPECT_FALSE(registry.OwnsSecureData(kSessionB, Unused(2))) << c.what;
    }
}

TEST(SessionRegistry, ATouchRefreshesWithoutChangingWhatIsOwned) {
    SessionRegistry registry;
    registry.AddSecureData(kSessionA, Unused(1));
    // After this tick A has gone one tick without activity. The Touch resets that, so the next
    // tick keeps A and the one after ends it.
    registry.AdvanceTick();
    registry.Touch(kSessionA);
    registry.AdvanceTick();
    EXPECT_TRUE(registry.OwnsSecureData(kSessionA, Unused(1)));
    registry.AdvanceTick();
    EXPECT_FALSE(registry.OwnsSecureData(kSessionA, Unused(1)));
    // A request after the end starts an empty session under the same identifier.
    registry.Touch(kSessionA);
    EXPECT_FALSE(registry.OwnsSecureData(kSessionA, Unused(1)));
}

TEST(SessionRegistry, AnEndedSessionsObjectsAreDestroyedInTheEngine) {
    ASSERT_EQ(StartSharedEngine(), kSuccess);
    EngineHandle kept = 0;
    EngineHandle first = 0;
    EngineHandle second = 0;
    EngineHandle transport = 0;
    ASSERT_EQ(NewValue().Create(kept), kSuccess);
    ASSERT_EQ(NewValue().Create(first), kSuccess);
    ASSERT_EQ(NewValue().Create(second), kSuccess);
    ASSERT_EQ(SecureTransportOpen("https://server.example/", nullptr, 0, 1000, &transport),
              kSuccess);

    SessionRegistry registry;
    registry.AddSecureData(kSessionA, first);
    registry.AddSecureData(kSessionA, second);
    registry.AddTransport(kSessionA, transport);
    registry.AddSecureData(kSessionB, kept);
    // A's last activity comes before this first tick. B is touched between the ticks, so the
    // second tick ends A and keeps B.
    registry.AdvanceTick();
    registry.Touch(kSessionB);
    registry.AdvanceTick();

    std::uint32_t size = 0;
    // The engine answering InvalidHandle shows that a handle was destroyed; size only receives the
    // reply.
    const auto destroyed = [&size](EngineHandle handle) {
        return SecureDataGetDataSize(handle, &size) == status::InvalidHandle;
    };
    // Eventually polls, so destruction does not have to be finished when AdvanceTick returns.
    EXPECT_TRUE(Eventually([&] { return destroyed(first) && destroyed(second); }));
    EXPECT_TRUE(Eventually(
        [&] { return SecureTransportSetMethod(transport, 0) == status::InvalidHandle; }));
    EXPECT_EQ(SecureDataGetDataSize(kept, &size), kSuccess) << "the active session keeps its own";
    // The kept value is destroyed by hand because no session end removes it, and the engine is
    // shared with other tests.
    EXPECT_EQ(SecureDataDestroy(kept), kSuccess);
}

}  // namespace
}  // namespace pellan::testing
