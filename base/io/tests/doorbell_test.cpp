// The bell threads sleep on: a ring stays until it is cleared, and a ring
// after the clear is never lost.

#include "base/io/doorbell.h"

#include <gtest/gtest.h>

#include <thread>

namespace omba::io {
namespace {

TEST(Doorbell, ARingStaysUntilClearedAndOneAfterTheClearIsKept) {
    Doorbell bell;
    ASSERT_TRUE(bell.valid());
    EXPECT_FALSE(bell.rung());
    bell.ring();
    bell.ring();
    EXPECT_TRUE(bell.rung());
    EXPECT_TRUE(bell.rung()) << "looking does not take the ring";
    bell.clear();
    EXPECT_FALSE(bell.rung()) << "one clear takes every ring before it";
    bell.clear();
    EXPECT_FALSE(bell.rung());
    bell.ring();
    EXPECT_TRUE(bell.rung());
}

TEST(Doorbell, AWaitEndsOnAnyOfItsBells) {
    const Doorbell quiet;
    const Doorbell rung;
    rung.ring();
    const Doorbell* both[] = {nullptr, &quiet, &rung};
    EXPECT_GT(wait_for_bells(both, -1), 0) << "a bell rung before the wait ends it at once";
    const Doorbell* none_rung[] = {&quiet, nullptr};
    EXPECT_EQ(wait_for_bells(none_rung, 0), 0);

    // Rung by another thread while the wait has no end.
    const Doorbell later;
    std::thread ringer([&] { later.ring(); });
    const Doorbell* waited[] = {&quiet, &later};
    EXPECT_GT(wait_for_bells(waited, -1), 0);
    ringer.join();
}

TEST(Doorbell, ABellWithoutADescriptorIsNeverRung) {
    const Doorbell broken(Doorbell::Broken{});
    EXPECT_FALSE(broken.valid());
    broken.ring();
    EXPECT_FALSE(broken.rung());
    broken.clear();
    const Doorbell* bells[] = {&broken};
    EXPECT_EQ(wait_for_bells(bells, 0), 0) << "skipped, not an error";
}

} // namespace
} // namespace omba::io
