#include "app/shell/event_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/shell/app_handle.h"

namespace omba::shell {
namespace {

constexpr std::chrono::milliseconds kNone(0);

TEST(EventHub, EveryListenerGetsEveryEventInOrder) {
    AppHandle app = AppHandle::create();
    auto first = app.events()->listen();
    auto second = app.events()->listen();
    json::Object payload;
    payload.set("b", json::Value(1));
    payload.set("a", json::Value("x\ny"));
    app.emit("monitor://signal", json::Value(payload));
    app.emit("monitor://intervention", json::Value());
    for (auto* listener : {&first, &second}) {
        std::optional<Event> one = (*listener)->next(kNone);
        ASSERT_TRUE(one);
        EXPECT_EQ(one->name, "monitor://signal");
        EXPECT_EQ(one->data, R"({"a":"x\ny","b":1})") << "compact, one line";
        std::optional<Event> two = (*listener)->next(kNone);
        ASSERT_TRUE(two);
        EXPECT_EQ(two->name, "monitor://intervention");
        EXPECT_EQ(two->data, "null");
        EXPECT_FALSE((*listener)->next(kNone));
    }
}

TEST(EventHub, AListenerThatStopsReadingIsCutOffAlone) {
    EventHub hub;
    auto slow = hub.listen();
    auto reader = hub.listen();
    for (size_t i = 0; i <= EventHub::kQueueLimit; ++i) {
        hub.publish("e", json::Value(i));
        ASSERT_TRUE(reader->next(kNone)) << i;
    }
    EXPECT_FALSE(slow->open());
    EXPECT_FALSE(slow->next(kNone)) << "its queue is dropped";
    EXPECT_TRUE(reader->open());
}

TEST(EventHub, ClosingEndsListenersAndRefusesNewOnes) {
    EventHub hub;
    auto listener = hub.listen();
    hub.close();
    EXPECT_FALSE(listener->open());
    EXPECT_FALSE(hub.listen()->open());
    hub.publish("e", json::Value(1));
    EXPECT_EQ(hub.listener_count(), 0u);
}

struct CountingTray : TrayHook {
    std::atomic<int> refreshes{0};
    void refresh(const AppHandle&) override { ++refreshes; }
};

TEST(Tray, RefreshDoesNothingWithoutATrayAndReachesOneOnceRegistered) {
    AppHandle app = AppHandle::create();
    tray::refresh(app);
    auto counting = std::make_shared<CountingTray>();
    AppHandle copy = app;
    copy.set_tray(counting);
    tray::refresh(app);
    tray::refresh(copy);
    EXPECT_EQ(counting->refreshes.load(), 2) << "every copy of the handle reaches the same tray";
    app.set_tray(nullptr);
    tray::refresh(copy);
    EXPECT_EQ(counting->refreshes.load(), 2);
}

TEST(Tray, RegistrationAndRefreshFromManyThreads) {
    AppHandle app = AppHandle::create();
    auto counting = std::make_shared<CountingTray>();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                if (i == 0)
                    app.set_tray(n % 2 ? nullptr : counting);
                else
                    tray::refresh(app);
            }
        });
    for (std::thread& t : threads)
        t.join();
    app.set_tray(counting);
    const int before = counting->refreshes.load();
    tray::refresh(app);
    EXPECT_EQ(counting->refreshes.load(), before + 1);
}

} // namespace
} // namespace omba::shell
