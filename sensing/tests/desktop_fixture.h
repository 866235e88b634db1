#pragma once

// A simulated desktop with one browser in front, for the sensor and enforcer
// rows. The desktop's state is process-wide, so every test starts from a
// reset one and leaves no overlay, key tap or observer behind.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "native/omba_native.h"
#include "native/sim/desktop.h"
#include "native/tests/overlay_fixture.h"

namespace omba::sensing::testing {

namespace sim = native::sim;

constexpr std::int32_t kBrowser = 4242;
constexpr std::int32_t kEditor = 4343;

inline sim::Node element(std::string role, std::optional<std::string> value = std::nullopt,
                         native::Rect frame = {10, 10, 200, 20}) {
    sim::Node node;
    node.role = std::move(role);
    node.value = std::move(value);
    node.frame = frame;
    return node;
}

/// A window titled `title` holding a web area (with `address`, when given)
/// and a line of text that charges one millisecond of uptime each time a
/// walk reads it, so the clock counts the walks.
inline std::vector<sim::Node> page(const std::string& title, std::optional<std::string> address) {
    sim::Node window = element("AXWindow", std::nullopt, {0, 0, 800, 600});
    window.title = title;
    window.children = {1, 2};
    sim::Node area = element("AXWebArea");
    area.url = std::move(address);
    sim::Node line = element("AXStaticText", "Headline of the day");
    line.read_cost = 0.001;
    return {window, area, line};
}

inline void show_page(std::int32_t pid, const std::string& title, std::optional<std::string> address) {
    sim::set_tree(pid, page(title, std::move(address)), 0);
}

/// The walks made since `since` (an uptime reading), by the clock they charged.
inline long walks_since(double since) {
    return std::lround((sim::uptime() - since) / 0.001);
}

/// Clicks the button and waits for what it did: the click runs on the main
/// queue, and its action queues the release there once more.
inline bool press(std::uint64_t window, native::ButtonRole role) {
    if (!sim::press_button(window, role))
        return false;
    sim::sync_main();
    sim::sync_main();
    return true;
}

using native::testing::bring_down;
using native::testing::label_text;
using native::testing::log_has;
using native::testing::windows_of;

inline sim::Display display(std::uint32_t id, std::uint32_t width, std::uint32_t height) {
    sim::Display d;
    d.id = id;
    d.width = width;
    d.height = height;
    return d;
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        bring_down();
        sim::set_apps({{kBrowser, "Browser", "org.example.browser", 0, false},
                       {kEditor, "Editor", "org.example.editor", 0, false}});
        sim::set_frontmost(kBrowser);
        show_page(kBrowser, "News", "https://news.example/today");
        sim::clear_log();
    }
    void TearDown() override {
        omba_keystroke_stop();
        omba_ax_observe_stop();
        bring_down();
    }
};

} // namespace omba::sensing::testing
