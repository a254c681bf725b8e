/*
 * Pins the layout of engine status words: the error code sits from bit 12 upward and kind bits
 * fill the low bits, so 0x3E8003 shifted right by 12 gives 1000. Also checks which words count as
 * errors, the code a reply carries and each code's name.
 */
#include "engine/frame/EngineStatus.h"

#include <gtest/gtest.h>

namespace pellan {
namespace {

TEST(EngineStatus, WordsFollowTheCodeLayout) {
    EXPECT_EQ(status::InvalidHandle, 0x9003u);
    EXPECT_EQ(status::GeneralFailure, 0x3E8003u);
    EXPECT_EQ(status::TokenKindMismatch, 0x3F3003u);
    EXPECT_TRUE(IsError(status::StorageIoFailed));
    EXPECT_FALSE(IsError(kSuccess));
    EXPECT_FALSE(IsError(1));
}

TEST(EngineStatus, ReplyCodeIsTheStatusWithoutItsLowBits) {
    EXPECT_EQ(StatusCode(kSuccess), 0u);
    EXPECT_EQ(StatusCode(status::GeneralFailure), 1000u);
    EXPECT_EQ(StatusCode(0x5000), 0u);      // kind bits clear: success
    EXPECT_EQ(StatusCode(0x5001), 5u);      // either kind bit set counts
    // FinalStatus turns 0x5001 into success but passes Aborted through unchanged.
    EXPECT_EQ(FinalStatus(0x5001), kSuccess);
    EXPECT_EQ(FinalStatus(status::Aborted), status::Aborted);
}

TEST(EngineStatus, EveryCodeHasItsName) {
    EXPECT_STREQ(ErrorCodeName(9), "InvalidHandle");
    EXPECT_STREQ(ErrorCodeName(1011), "TokenKindMismatch");
    EXPECT_EQ(ErrorCodeName(12), nullptr);  // never produced
    EXPECT_EQ(ErrorCodeName(0), nullptr);
}

}  // namespace
}  // namespace pellan
