#include "sensing/mac_device.h"

#include <gtest/gtest.h>

#include "sensing/plugin.h"
#include "sensing/tests/desktop_fixture.h"

namespace omba::sensing::testing {
namespace {

class MacDeviceTest : public DesktopTest {};

TEST_F(MacDeviceTest, BundlesTheDesktopSensorAndEnforcer) {
    platform::Device device = macos::device();
    ASSERT_TRUE(device.sensor && device.enforcer && device.protector);
    EXPECT_EQ(device.sensor->caps(), (platform::SensorCaps{true, true, true, true, true, true}));
    EXPECT_EQ(device.enforcer->tier(), platform::EnforcementTier::Shield);
    // No Davidudu attached in this process: the protector protects nothing.
    EXPECT_TRUE(device.protector->drain_tamper().empty());
}

TEST_F(MacDeviceTest, NeverOffersTheDeveloperBypass) {
    omba_overlay_set_dev_bypass(true);
    platform::Device device = macos::device();
    ASSERT_TRUE(device.enforcer->apply(platform::intervention::Hold{"Wait"}).ok());
    sim::sync_main();
    const std::vector<sim::Window> windows = sim::windows();
    ASSERT_FALSE(windows.empty());
    for (const sim::Window& window : windows)
        EXPECT_EQ(window.desc.button(native::ButtonRole::Bypass), nullptr);
}

TEST_F(MacDeviceTest, DevicesShareTheNativeState) {
    platform::Device first = macos::device();
    platform::Device second = macos::device();
    ASSERT_TRUE(first.enforcer->apply(platform::intervention::Cover{"Shared"}).ok());
    sim::sync_main();
    ASSERT_TRUE(second.enforcer->release().ok());
    sim::sync_main();
    EXPECT_EQ(second.enforcer->poll_event(), platform::EnforcerEvent(platform::enforcer_event::Dismissed{}));
}

TEST(PluginTest, SetupDoesNothingAndSucceeds) {
    plugin::Plugin sensing = plugin::init();
    EXPECT_EQ(sensing.name, "omba-sensing");
    ASSERT_TRUE(sensing.setup);
    EXPECT_TRUE(sensing.setup().ok());
    EXPECT_FALSE(plugin::build("", [] { return ok(); }).ok());
}

} // namespace
} // namespace omba::sensing::testing
