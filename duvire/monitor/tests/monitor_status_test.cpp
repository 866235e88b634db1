#include "duvire/monitor/monitor_status.h"

#include <gtest/gtest.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "duvire/monitor/monitor_shared.h"

namespace omba::monitor {
namespace {

std::string golden(const std::string& name) {
    return must(io::read_file(std::string(OMBA_SOURCE_DIR) + "/duvire/monitor/tests/golden/" + name, 1 << 20));
}

TEST(MonitorStatus, DefaultEqualsTheGoldenText) {
    const std::string text = json::to_text(MonitorStatus{});
    EXPECT_EQ(text, golden("default_status.json"));
    const json::Value value = must(json::parse(text));
    EXPECT_EQ(value.as_object().size(), 26u) << "every key is written, absent ones as null";
}

TEST(MonitorStatus, FilledStatusKeepsItsOrderAndReadsBack) {
    MonitorStatus s;
    s.running = true;
    s.paused_until_ms = 1'700'000'060'000;
    s.hold_reason = "screen recording is off";
    s.judge = judge::ChainOutcome{5, true, "decider", "act:nudge", std::nullopt, std::nullopt};
    s.showing = protect::intervention::Lock{"Breathe.", 1'700'000'090'000};
    s.permissions = {platform::Permission{"accessibility", "Accessibility", true, true, "reads text"}};
    s.caps.focus = true;
    s.enforcement_tier = "shield";
    s.displays = 2;
    s.a11y = A11yDebug{7, 120, 33, 2, 15, true, false};
    s.text_check_ms = 250;
    s.screen_check_ms = 5000;
    s.last_error = "focus: denied";
    s.ticks = 9;
    s.last_mirel_ms = 400;
    const std::string text = json::to_text(s);
    EXPECT_EQ(text.rfind(R"({"running":true,"paused":false,"paused_until_ms":1700000060000,"sighted":false,)"
                         R"("holding":false,"hold_reason":"screen recording is off","judge_ready":false,"judge":)",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(R"("showing":{"kind":"lock","text":"Breathe.","until_ms":1700000090000})"), std::string::npos);
    EXPECT_NE(
        text.find(
            R"("a11y":{"at_ms":7,"chars":120,"nodes":33,"images":2,"walk_ms":15,"has_url":true,"changed":false})"),
        std::string::npos);
    EXPECT_EQ(must(json::read_text<MonitorStatus>(text)), s);
}

TEST(MonitorShared, PauseAndError) {
    const struct {
        const char* desc;
        PauseState pause;
        int64_t now;
        bool paused;
    } rows[] = {
        {"not paused", NotPaused{}, 10, false},
        {"without end", PausedIndefinitely{}, 10, true},
        {"before the deadline", PausedUntil{11}, 10, true},
        {"at the deadline", PausedUntil{10}, 10, false},
        {"after the deadline", PausedUntil{9}, 10, false},
    };
    for (const auto& row : rows) {
        MonitorShared shared;
        *shared.pause.lock() = row.pause;
        EXPECT_EQ(shared.paused(row.now), row.paused) << row.desc;
    }

    MonitorShared shared;
    shared.error("focus: denied");
    shared.error("hold: no fingerprint");
    EXPECT_EQ(shared.status.lock()->last_error, "hold: no fingerprint");
}

template <class T> void poison(thread::Poisonable<T>& lock) {
    try {
        auto held = lock.lock();
        throw 1;
    } catch (int) {
    }
}

TEST(MonitorShared, PoisonedLocks) {
    MonitorShared shared;
    *shared.pause.lock() = PausedIndefinitely{};
    poison(shared.pause);
    EXPECT_FALSE(shared.paused(0)) << "a poisoned pause reads as not paused";
    poison(shared.status);
    shared.error("dropped");
    EXPECT_EQ(shared.status.lock()->last_error, std::nullopt);
}

} // namespace
} // namespace omba::monitor
