/*
 * Checks SecureBuffer through its public calls. A text buffer's size() counts its closing NUL. A
 * copy gets its own block, while a move hands over the same block and leaves the source empty with
 * a null data(). Resize keeps the prefix and zero-fills any growth, Clear releases the block, and
 * a length must fit in 32 bits. SecretsEqual must require equal length as well as equal bytes.
 */
#include "engine/frame/SecureBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace pellan {
namespace {

TEST(SecureBuffer, EmptyTextIsOneNul) {
    SecureBuffer buffer = SecureBuffer::FromText("");
    ASSERT_EQ(buffer.size(), 1u);
    EXPECT_EQ(buffer[0], 0);

    // Filling the buffer first shows that SetEmptyText replaces existing content, not only a fresh
    // buffer's.
    buffer.Assign("abc", 3);
    buffer.SetEmptyText();
    ASSERT_EQ(buffer.size(), 1u);
    EXPECT_EQ(buffer[0], 0);
}

TEST(SecureBuffer, TextCountsItsNul) {
    const SecureBuffer buffer = SecureBuffer::FromText("hello");
    EXPECT_EQ(buffer.size(), 6u);
    EXPECT_EQ(buffer.TextView(), "hello");
    // view() spans all six bytes, NUL included, while TextView stops before the NUL.
    EXPECT_EQ(buffer.view(), std::string_view("hello", 6));
}

TEST(SecureBuffer, CopyIsDeepAndMoveSteals) {
    SecureBuffer original("secret", 6);
    SecureBuffer copy = original;
    ASSERT_NE(copy.data(), original.data());
    copy[0] = 'S';
    EXPECT_EQ(original.view(), "secret");

    // The block's address is kept so the test can show that the move and the later move-assignment
    // pass on this same allocation.
    const std::uint8_t* block = original.data();
    SecureBuffer moved = std::move(original);
    EXPECT_EQ(moved.data(), block);
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): the move leaves it empty
    EXPECT_EQ(original.data(), nullptr);

    copy = std::move(moved);
    EXPECT_EQ(copy.data(), block);
    EXPECT_EQ(copy.view(), "secret");
}

TEST(SecureBuffer, ResizeKeepsPrefixAndZeroFills) {
    SecureBuffer buffer("abcd", 4);
    buffer.Resize(6);
    ASSERT_EQ(buffer.size(), 6u);
    EXPECT_EQ(std::memcmp(buffer.data(), "abcd\0\0", 6), 0);
    buffer.Resize(2);
    EXPECT_EQ(buffer.view(), "ab");
}

TEST(SecureBuffer, ClearReleasesAndEmpties) {
    SecureBuffer buffer("abc", 3);
    buffer.Clear();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(SecureBuffer, LengthMustFitThirtyTwoBits) {
    // 2^32 is one past the largest 32-bit length, so it is the smallest size that must throw.
    EXPECT_THROW(SecureBuffer(std::size_t{1} << 32), std::length_error);
}

TEST(SecretsEqual, ComparesContentAndLength) {
    const std::uint8_t a[] = {1, 2, 3};
    const std::uint8_t b[] = {1, 2, 4};
    EXPECT_TRUE(SecretsEqual(a, a));
    EXPECT_FALSE(SecretsEqual(a, b));
    // Two bytes of a against all three: a matching prefix of a different length still counts as
    // unequal.
    EXPECT_FALSE(SecretsEqual(std::span(a, 2), a));
    EXPECT_TRUE(SecretsEqual({}, {}));
}

}  // namespace
}  // namespace pellan
