#include "app/shell/reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace omba::shell {
namespace {

TEST(Reply, TheFirstAnswerCountsAndLaterOnesAreRefused) {
    PendingReply pending;
    Reply reply = pending.reply();
    EXPECT_FALSE(reply.answered());
    EXPECT_TRUE(reply.resolve(json::Value(1)));
    EXPECT_FALSE(reply.reject("late"));
    EXPECT_FALSE(reply.resolve(json::Value(2)));
    EXPECT_TRUE(reply.answered());
    ReplyOutcome outcome = pending.wait();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, json::Value(1));
}

TEST(Reply, AReplyDroppedUnansweredAnswersSoNoCallWaitsForever) {
    PendingReply pending;
    {
        Reply reply = pending.reply();
        Reply moved = std::move(reply);
        EXPECT_FALSE(reply.resolve(json::Value(true))) << "a moved-from reply answers nothing";
    }
    ReplyOutcome outcome = pending.wait();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, kUnanswered);
}

TEST(Reply, RacingAnswersLeaveExactlyOne) {
    for (int round = 0; round < 50; ++round) {
        PendingReply pending;
        auto reply = std::make_shared<Reply>(pending.reply());
        std::atomic<int> accepted{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                if (i % 2 ? reply->resolve(json::Value(i)) : reply->reject("e"))
                    ++accepted;
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(accepted.load(), 1) << "round " << round;
    }
}

} // namespace
} // namespace omba::shell
