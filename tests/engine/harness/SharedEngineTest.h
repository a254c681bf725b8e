#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "tests/engine/harness/NewValue.h"
#include "tests/engine/harness/SharedEngine.h"

namespace pellan::testing {

// The shared engine of the test program, started for real in its sandbox. The values a test
// makes are destroyed when it ends, so that no test sees another's values in the engine.
class SharedEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(StartSharedEngine(), kSuccess); }
    void TearDown() override {
        for (EngineHandle handle : made_) {
            SecureDataDestroy(handle);
        }
    }

    // Creates the value and destroys it at the end of the test.
    EngineHandle Make(const NewValue& value) {
        EngineHandle handle = 0;
        EXPECT_EQ(value.Create(handle), kSuccess);
        return Keep(handle);
    }
    // A value of the plaintext, readable by the web owners, with the policy flags.
    EngineHandle MakeValue(std::string plaintext, std::uint32_t flags, std::string webOwners) {
        NewValue value;
        value.data = std::move(plaintext);
        value.webOwners = std::move(webOwners);
        value.WithFlags(flags);
        return Make(value);
    }
    // A value made another way, destroyed at the end of the test like the others.
    EngineHandle Keep(EngineHandle handle) {
        if (handle != 0) {
            made_.push_back(handle);
        }
        return handle;
    }

    std::vector<EngineHandle> made_;
};

}  // namespace pellan::testing
