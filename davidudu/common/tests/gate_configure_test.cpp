// Configuring the Davidudu's gate: bounds, the pass-sentence, which changes
// need a ticket, and the way in that must remain.

#include <gtest/gtest.h>

#include <functional>

#include "access/password_record.h"
#include "base/crypto/crypto.h"
#include "davidudu/common/gate/configure.h"

namespace omba::davidudu::gate {
namespace {

constexpr int64_t kNow = 1700000000000;

GateConfigInput with_password(std::string password) {
    GateConfigInput input;
    input.password = std::move(password);
    return input;
}

// A gate configured with a password, as the first configuration leaves it.
GateFile password_gate() {
    GateFile gate;
    gate.key_b64 = crypto::to_base64(crypto::Bytes(32, 3));
    EXPECT_FALSE(configure(gate, with_password("correct horse"), std::nullopt, kNow));
    return gate;
}

std::optional<access::GateTicket> configure_ticket(const GateFile& gate) {
    return mint_ticket(gate.key_b64, "gate_configure", "password", kNow);
}

TEST(GateConfigure, FirstConfigurationNeedsNoTicket) {
    const GateFile gate = password_gate();
    EXPECT_TRUE(gate.configured);
    ASSERT_TRUE(gate.password);
    EXPECT_TRUE(access::verify_record(*gate.password, "correct horse"));
    EXPECT_EQ(methods(gate), std::vector<std::string>{"password"});
}

TEST(GateConfigure, Bounds) {
    access::AccessSettings settings;
    settings.delay_mins = 0;
    settings.window_mins = 5000;
    for (int i = 0; i < 25; ++i)
        settings.schedules.push_back({static_cast<int8_t>(i % 7), 9, static_cast<uint8_t>(i), 30});
    settings.schedules.insert(
        settings.schedules.begin(),
        {{7, 9, 0, 30}, {1, 24, 0, 30}, {1, 9, 60, 30}, {1, 9, 0, 0}, {-2, 9, 0, 30}, {1, 9, 0, 1441}});
    const access::AccessSettings b = bounded(settings);
    EXPECT_EQ(b.delay_mins, 120u);
    EXPECT_EQ(b.window_mins, 1440u);
    ASSERT_EQ(b.schedules.size(), 20u);
    EXPECT_EQ(b.schedules.front(), (access::AccessSchedule{0, 9, 0, 30}));
    EXPECT_EQ(b.schedules.back(), (access::AccessSchedule{5, 9, 19, 30}));
    settings.delay_mins = 50000;
    settings.window_mins = 0;
    EXPECT_EQ(bounded(settings).delay_mins, 43200u);
    EXPECT_EQ(bounded(settings).window_mins, 5u);
}

TEST(GateConfigure, PassSentence) {
    GateFile gate;
    gate.key_b64 = crypto::to_base64(crypto::Bytes(32, 3));
    GateConfigInput three;
    three.sentence = "the quiet hour";
    EXPECT_EQ(*configure(gate, three, std::nullopt, kNow),
              (GateError{"weak_sentence", "a pass-sentence needs at least 4 words"}));
    EXPECT_FALSE(gate.configured);

    GateConfigInput four;
    four.sentence = "  The QUIET,  hour  comes! ";
    EXPECT_FALSE(configure(gate, four, std::nullopt, kNow));
    EXPECT_EQ(gate.sentence_text, "The QUIET, hour comes!");
    ASSERT_TRUE(gate.sentence);
    EXPECT_TRUE(check_sentence("the quiet hour comes", *gate.sentence));
    EXPECT_TRUE(gate.settings.sentence_enabled) << "a new pass-sentence switches its method on";
}

TEST(GateConfigure, WhichChangesNeedATicket) {
    struct Case {
        const char* desc;
        std::function<void(GateConfigInput&)> edit;
        bool needs_ticket;
    };
    auto settings_edit = [](std::function<void(access::AccessSettings&)> f) {
        return [f](GateConfigInput& in) {
            access::AccessSettings s;
            f(s);
            in.settings = s;
        };
    };
    const std::vector<Case> cases = {
        {"nothing", [](GateConfigInput&) {}, false},
        {"a longer delay", settings_edit([](access::AccessSettings& s) { s.delay_mins = 240; }), false},
        {"a shorter delay", settings_edit([](access::AccessSettings& s) { s.delay_mins = 60; }), true},
        {"a wider window", settings_edit([](access::AccessSettings& s) { s.window_mins = 10; }), true},
        {"delayed access on", settings_edit([](access::AccessSettings& s) { s.delayed_enabled = true; }), true},
        {"schedules on", settings_edit([](access::AccessSettings& s) {
             s.scheduled_enabled = true;
             s.schedules = {{1, 9, 0, 30}};
         }),
         true},
        {"schedules on with none", settings_edit([](access::AccessSettings& s) { s.scheduled_enabled = true; }), false},
        {"a new password", [](GateConfigInput& in) { in.password = "another one"; }, true},
        {"a ready record",
         [](GateConfigInput& in) {
             in.password_record = access::PasswordRecord{"s", "h"};
         },
         true},
        {"the password removed", [](GateConfigInput& in) { in.password = ""; }, true},
        {"a sentence removed that is not there", [](GateConfigInput& in) { in.sentence = " ,. "; }, false},
    };
    for (const Case& c : cases) {
        GateConfigInput input;
        c.edit(input);
        GateFile gate = password_gate();
        const GateFile before = gate;
        const Refusal without = configure(gate, input, std::nullopt, kNow);
        if (c.needs_ticket) {
            ASSERT_TRUE(without) << c.desc;
            EXPECT_EQ(*without, (GateError{"gated", "gate_configure needs the access gate first"})) << c.desc;
            EXPECT_EQ(gate, before) << c.desc << ": a refusal changes nothing";
            EXPECT_FALSE(configure(gate, input, configure_ticket(gate), kNow)) << c.desc;
        } else {
            EXPECT_FALSE(without) << c.desc;
        }
    }
}

TEST(GateConfigure, AWayInAlwaysRemains) {
    // Every method off while a password exists: the password stays on.
    GateFile gate = password_gate();
    GateConfigInput off;
    access::AccessSettings none;
    none.password_enabled = false;
    off.settings = none;
    EXPECT_FALSE(configure(gate, off, configure_ticket(gate), kNow));
    EXPECT_TRUE(gate.settings.password_enabled);

    // The only password removed, a pass-sentence record present: the
    // pass-sentence method takes over.
    GateFile both = password_gate();
    both.sentence = must(access::make_record("the quiet hour comes"));
    EXPECT_FALSE(configure(both, with_password(""), configure_ticket(both), kNow));
    EXPECT_FALSE(both.password);
    EXPECT_FALSE(both.settings.password_enabled);
    EXPECT_TRUE(both.settings.sentence_enabled);
    EXPECT_EQ(methods(both), std::vector<std::string>{"sentence"});
}

TEST(GateConfigure, ManagedAndDelayDropped) {
    GateFile gate = password_gate();
    gate.cloud_governed = true;
    EXPECT_EQ(*configure(gate, GateConfigInput{}, std::nullopt, kNow),
              (GateError{"managed", "this device is managed by your household: change it in the Omba portal"}));

    GateFile delayed;
    delayed.settings.delayed_enabled = true;
    delayed.delay = DelayRequest{kNow, 5};
    GateConfigInput off;
    off.settings = access::AccessSettings{};
    EXPECT_FALSE(configure(delayed, off, std::nullopt, kNow));
    EXPECT_FALSE(delayed.delay);
}

} // namespace
} // namespace omba::davidudu::gate
