#include "duvire/config/seat_relay.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "duvire/config/tests/builders.h"

namespace omba::config {
namespace {

DuvireConfig with(DeciderProvider provider, bool seat, std::optional<bool> delivered) {
    DuvireConfig c = DuvireConfig::defaults();
    c.decider = DeciderConfig{provider, "m-9", "https://decider.test/v2", "sk-own", false};
    if (seat)
        c.seat = SeatConfig{"https://backend.test", "seat-7", "token-7", "Garden"};
    if (delivered) {
        c.cloud_policy = CloudPolicyMeta{};
        c.cloud_policy->decider_delivered = *delivered;
    }
    return c;
}

TEST(SeatRelay, RelayOf) {
    const struct {
        const char* desc;
        DuvireConfig settings;
        bool relayed;
    } rows[] = {
        {"no seat", with(DeciderProvider::Vintora, false, std::nullopt), false},
        {"no seat, on-device", with(DeciderProvider::Local, false, true), false},
        {"seat, off the device", with(DeciderProvider::Vintora, true, std::nullopt), true},
        {"seat, off the device, delivered", with(DeciderProvider::Custom, true, true), true},
        {"seat, on-device, no policy", with(DeciderProvider::Local, true, std::nullopt), true},
        {"seat, on-device, not delivered", with(DeciderProvider::Local, true, false), true},
        {"seat, on-device, delivered", with(DeciderProvider::Local, true, true), false},
    };
    for (const auto& row : rows) {
        const std::optional<wire::SeatCredential> relay = seat::relay_of(row.settings);
        ASSERT_EQ(relay.has_value(), row.relayed) << row.desc;
        if (relay) {
            EXPECT_EQ(*relay, (wire::SeatCredential{"https://backend.test", "seat-7", "token-7"})) << row.desc;
        }
    }
}

TEST(SeatRelay, BlankCredentialIsPassedAsStored) {
    DuvireConfig c = with(DeciderProvider::Omba, true, std::nullopt);
    c.seat->seat_id = "  ";
    c.seat->device_token = "";
    EXPECT_EQ(seat::relay_of(c), (wire::SeatCredential{"https://backend.test", "  ", ""}));
}

TEST(SeatRelay, RelayedDecider) {
    const struct {
        const char* desc;
        DuvireConfig settings;
        std::string decider;
    } rows[] = {
        {"no policy: the household's default", with(DeciderProvider::Local, true, std::nullopt),
         R"({"provider":"omba","model":"vintora-1.1-decision","endpoint":"","api_key":"","send_screenshot":false})"},
        {"not delivered: the household's default", with(DeciderProvider::Custom, true, false),
         R"({"provider":"omba","model":"vintora-1.1-decision","endpoint":"","api_key":"","send_screenshot":false})"},
        {"delivered: the setting without its key", with(DeciderProvider::Custom, true, true),
         R"({"provider":"custom","model":"m-9","endpoint":"https://decider.test/v2","api_key":"","send_screenshot":false})"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(json::to_text(seat::relayed_decider(row.settings)), row.decider) << row.desc;
    DuvireConfig screenshots = with(DeciderProvider::Local, true, std::nullopt);
    screenshots.decider.send_screenshot = true;
    EXPECT_TRUE(seat::relayed_decider(screenshots).send_screenshot);
}

} // namespace
} // namespace omba::config
