#include "duvire/gate/access_status.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "duvire/gate/local_gate.h"
#include "duvire/gate/tests/gate_fixture.h"

namespace omba::gate {
namespace {

using testing::kMin;
using testing::kStart;

std::string field(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    return found ? json::write_compact(*found) : "(missing)";
}

TEST(AccessStatus, SelfGovernedWithoutSetup) {
    config::DuvireConfig settings;
    settings.password = testing::password_record();
    access::GateState state;
    state.open_until_ms = 5;
    ManualClock clock(kStart);
    const json::Value v = status_value(settings, state, std::nullopt, clock, access::FixedZone(0));
    EXPECT_EQ(field(v, "governance"), "\"self\"");
    EXPECT_EQ(field(v, "protected"), "false");
    EXPECT_EQ(field(v, "cloud"), "null");
    EXPECT_EQ(field(v, "unlocked"), "true");
    EXPECT_EQ(field(v, "unlocked_until_ms"), "5");
    EXPECT_EQ(field(v, "session_ms"), "900000");
    EXPECT_EQ(field(v, "has_password"), "true");
    EXPECT_EQ(field(v, "sentence_words"), "null");
    EXPECT_EQ(v.as_object().size(), 14u);
}

TEST(AccessStatus, DelayedCountdown) {
    config::DuvireConfig settings;
    settings.access.delayed_enabled = true;
    const std::int64_t t = kStart;
    struct Case {
        const char* desc;
        std::int64_t at;
        std::string delayed;
    };
    const std::vector<Case> cases = {
        {"waiting", t + 10 * kMin,
         "{\"delay_mins\":120,\"enabled\":true,\"expires_at_ms\":" + std::to_string(t + 125 * kMin) +
             ",\"opens_at_ms\":" + std::to_string(t + 120 * kMin) + ",\"requested_at_ms\":" + std::to_string(t) +
             ",\"window_mins\":5,\"window_open\":false}"},
        {"window open", t + 121 * kMin,
         "{\"delay_mins\":120,\"enabled\":true,\"expires_at_ms\":" + std::to_string(t + 125 * kMin) +
             ",\"opens_at_ms\":" + std::to_string(t + 120 * kMin) + ",\"requested_at_ms\":" + std::to_string(t) +
             ",\"window_mins\":5,\"window_open\":true}"},
        {"ended", t + 125 * kMin,
         "{\"delay_mins\":120,\"enabled\":true,\"expires_at_ms\":null,\"opens_at_ms\":null,\"requested_at_ms\":null,"
         "\"window_mins\":5,\"window_open\":false}"},
    };
    for (const auto& c : cases) {
        ManualClock clock(c.at);
        EXPECT_EQ(field(status_value(settings, access::GateState{}, t, clock, access::FixedZone(0)), "delayed"),
                  c.delayed)
            << c.desc;
    }
}

TEST(AccessStatus, SentenceScheduleAndCloud) {
    config::DuvireConfig settings;
    settings.sentence = testing::sentence_record();
    settings.access.schedules = {access::AccessSchedule{1, 9, 0, 60}};
    ManualClock clock(kStart); // Monday 09:30 UTC
    json::Value v = status_value(settings, access::GateState{}, std::nullopt, clock, access::FixedZone(0));
    EXPECT_EQ(field(v, "has_sentence"), "true");
    EXPECT_EQ(field(v, "sentence_words"), "null"); // a record but no text
    EXPECT_EQ(field(v, "schedule"), "{\"enabled\":false,\"next_end_ms\":null,\"next_start_ms\":null,\"open\":false}");

    settings.sentence_text = "Hello , world !";
    settings.access.scheduled_enabled = true;
    settings.seat = config::SeatConfig{"https://c", "seat-9", "token", ""};
    v = status_value(settings, access::GateState{}, std::nullopt, clock, access::FixedZone(0));
    EXPECT_EQ(field(v, "sentence_words"), "[\"Hello\",\"world\"]");
    EXPECT_EQ(field(v, "schedule"),
              "{\"enabled\":true,\"next_end_ms\":" + std::to_string(kStart + 30 * kMin) +
                  ",\"next_start_ms\":" + std::to_string(kStart - 30 * kMin + 7 * 24 * 60 * kMin) + ",\"open\":true}");
    EXPECT_EQ(field(v, "governance"), "\"cloud\"");
    EXPECT_EQ(field(v, "protected"), "false");
    EXPECT_EQ(field(v, "cloud"), "{\"allow_local_pause\":false,\"garden_name\":\"\",\"policy_applied_at_ms\":null,"
                                 "\"policy_version\":null,\"seat_id\":\"seat-9\"}");
}

} // namespace
} // namespace omba::gate
