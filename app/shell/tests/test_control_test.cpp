#include "app/shell/test_control.h"
#include "base/json/json.h"
#include "duvire_menu.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace omba::shell {
namespace {

json::Value args(std::string_view text) {
    return must(json::parse(text));
}

TEST(TestControl, WindowStateAndCloseRequest) {
    ShellRuntime runtime;
    ASSERT_TRUE(runtime.windows().create(WindowSettings{}).ok());
    runtime.windows().set_event_handler(window_event_handler);
    TestControl control(runtime, {});
    EXPECT_EQ(json::to_text(*control.handle("window", args(R"({"label":"main"})"))),
              "{\"decorated\":true,\"focused\":false,\"fullscreen\":false,\"inner_size\":{\"height\":720,\"width\":1024},"
              "\"label\":\"main\",\"maximized\":false,\"min_inner_size\":{\"height\":600,\"width\":380},"
              "\"minimized\":false,\"resizable\":true,\"title\":\"Omba Duvire\",\"visible\":false}");
    ASSERT_TRUE(runtime.windows().show("main").ok());
    ASSERT_TRUE(control.handle("close", args(R"({"label":"main"})")).ok());
    runtime.loop().post([&] { runtime.exit(0); });
    EXPECT_EQ(runtime.loop().run(), 0);
    EXPECT_FALSE(runtime.windows().state("main")->visible) << "the handler hid it instead of closing it";
    EXPECT_EQ(control.handle("window", args(R"({"label":"x"})")).error().message, "no window labelled \"x\"");
    EXPECT_EQ(control.handle("window", args("{}")).error().message, "window needs the text \"label\"");
}

TEST(TestControl, TrayModelAndClicks) {
    ShellRuntime runtime;
    TestControl control(runtime, {});
    EXPECT_EQ(control.handle("tray", args("{}")).error().message, "the tray item is not installed");
    std::vector<std::string> chosen;
    bool on_loop = true;
    ASSERT_TRUE(runtime.tray()
                    .install(testing::duvire_tray(RgbaImage{32, 32, std::string(4096, '\0')}),
                             [&](const std::string& id) {
                                 chosen.push_back(id);
                                 on_loop = on_loop && runtime.loop().on_loop_thread();
                                 (void)runtime.tray().set_text("status", "Clicked " + id);
                                 (void)runtime.tray().set_enabled("resume", true);
                                 runtime.exit(0);
                             })
                    .ok());
    const json::Value before = *control.handle("tray", args("{}"));
    const json::Array& menu = before.find("menu")->as_array();
    ASSERT_EQ(menu.size(), 13u);
    EXPECT_EQ(json::to_text(menu[0]), R"({"enabled":false,"id":"status","kind":"item","text":"Starting…"})");
    EXPECT_EQ(json::to_text(menu[3]), R"({"kind":"separator"})");
    EXPECT_EQ(before.find("tooltip")->as_string(), "Omba Duvire");
    EXPECT_EQ(before.find("icon_width")->as_unsigned(), 32u);

    std::thread person([&] { EXPECT_TRUE(control.handle("tray_click", args(R"({"id":"pause60"})")).ok()); });
    EXPECT_EQ(runtime.loop().run(), 0);
    person.join();
    EXPECT_EQ(chosen, (std::vector<std::string>{"pause60"}));
    EXPECT_TRUE(on_loop);
    const json::Value after = *control.handle("tray", args("{}"));
    EXPECT_EQ(after.find("menu")->as_array()[0].find("text")->as_string(), "Clicked pause60");
    EXPECT_TRUE(after.find("menu")->as_array()[9].find("enabled")->as_bool());
    EXPECT_EQ(control.handle("tray_click", args(R"({"id":"status"})")).error().message,
              "menu item \"status\" is disabled");
}

TEST(TestControl, EmitCommandsAndUnknownOperations) {
    ShellRuntime runtime;
    std::vector<std::string> emitted;
    TestControl control(runtime, [&](std::string_view event, const json::Value& payload) -> Status {
        emitted.push_back(std::string(event) + " " + json::to_text(payload));
        return ok();
    });
    ASSERT_TRUE(control.handle("emit", args(R"({"event":"duvire://navigate","payload":"/settings"})")).ok());
    ASSERT_TRUE(control.handle("emit", args(R"({"event":"duvire://status"})")).ok());
    EXPECT_EQ(emitted, (std::vector<std::string>{"duvire://navigate \"/settings\"", "duvire://status null"}));

    runtime.invoked().record("monitor_status");
    runtime.invoked().record("access_status");
    EXPECT_EQ(json::to_text(*control.handle("commands", args("{}"))), R"(["monitor_status","access_status"])");
    EXPECT_EQ(control.handle("reboot", args("{}")).error().message, "no test operation \"reboot\"");

    TestControl without_stream(runtime, {});
    EXPECT_EQ(without_stream.handle("emit", args(R"({"event":"x"})")).error().message, "this shell has no event stream");
}

TEST(ShellRuntime, ActivationPolicyAndExit) {
    ShellRuntime runtime;
    EXPECT_EQ(runtime.activation_policy(), ActivationPolicy::Regular);
    runtime.set_activation_policy(ActivationPolicy::Accessory);
    EXPECT_EQ(activation_policy_word(runtime.activation_policy()), "accessory");
    std::thread quitter([&] { runtime.exit(0); });
    EXPECT_EQ(runtime.loop().run(), 0);
    quitter.join();
}

} // namespace
} // namespace omba::shell
