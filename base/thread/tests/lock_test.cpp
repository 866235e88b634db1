#include "base/thread/thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace omba::thread {
namespace {

TEST(Poisonable, AThrowUnderTheLockPoisonsIt) {
    Poisonable<std::vector<int>> value;
    try {
        auto locked = value.lock();
        locked->push_back(1);
        throw std::runtime_error("edit failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    {
        auto locked = value.lock();
        EXPECT_TRUE(locked.poisoned());
        EXPECT_EQ(locked->size(), 1u); // the value stays reachable
    }
    value.clear_poison();
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_FALSE(value.lock().poisoned());
}

TEST(Poisonable, ANormalUnlockDoesNotPoison) {
    Poisonable<int> value(5);
    {
        auto locked = value.lock();
        EXPECT_FALSE(locked.poisoned());
        *locked = 6;
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(*value.lock(), 6);
}

TEST(Poisonable, AnExceptionCaughtInsideTheScopeDoesNotPoison) {
    Poisonable<int> value(0);
    {
        auto locked = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
            *locked = 1;
        }
    }
    EXPECT_FALSE(value.is_poisoned());
}

// A holder that takes and releases the lock while some other exception is
// already unwinding (in a destructor) did nothing wrong itself.
TEST(Poisonable, ALockTakenDuringAnotherUnwindIsNotPoisonedByIt) {
    Poisonable<int> value(0);
    struct TouchesOnUnwind {
        Poisonable<int>& value;
        ~TouchesOnUnwind() {
            auto locked = value.lock();
            *locked = 2;
        }
    };
    try {
        TouchesOnUnwind touch{value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(*value.lock(), 2);
}

TEST(Poisonable, PoisonsAcrossThreads) {
    Poisonable<int> value(0);
    std::thread t = must(spawn(
        "omba-poison-test",
        [&value] {
            auto locked = value.lock();
            throw std::runtime_error("panic in the holder");
        },
        [](const std::string&, const std::string&) {}));
    t.join();
    EXPECT_TRUE(value.is_poisoned());
}

TEST(Guarded, WithLockedReturnsTheCallbacksResult) {
    Guarded<std::string> text("abc");
    EXPECT_EQ(text.with_locked([](std::string& s) {
        s += "def";
        return s.size();
    }),
              6u);
    const Guarded<std::string>& read_only = text;
    EXPECT_EQ(read_only.with_locked([](const std::string& s) { return s; }), "abcdef");
    EXPECT_EQ(*read_only.lock(), "abcdef");
    text.lock()->clear();
    EXPECT_TRUE(text.lock()->empty());
}

TEST(Guarded, UpdatesFromManyThreadsAreNotLost) {
    Guarded<std::vector<int>> values;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.push_back(must(spawn("omba-guard-test", [&values, i] {
            for (int j = 0; j < 1000; ++j) {
                if (j % 2 == 0)
                    values.with_locked([&](std::vector<int>& v) { v.push_back(i); });
                else
                    values.lock()->push_back(i);
            }
        })));
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(values.lock()->size(), 8000u);
}

} // namespace
} // namespace omba::thread
