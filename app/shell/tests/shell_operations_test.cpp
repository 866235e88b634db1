#include "app/shell/shell_operations.h"
#include "base/json/json.h"
#include "fixture_front_end.h"

#include <gtest/gtest.h>

namespace omba::shell {
namespace {

struct Fixture {
    AppContext context = must(build_app_context(fixture_front_end(), "https://a.test"));
    EventLoop loop;
    WindowModel windows{loop};
    ShellOperations operations{context.capability, windows};
    Fixture() { must(windows.create(context.main_window())); }

    Result<json::Value> call(std::string operation, std::string args = "null",
                             InvokeContext context = InvokeContext::Local, std::string window = "main") {
        return operations.invoke(ShellCall{std::move(operation), std::move(window), context, must(json::parse(args))});
    }
};

TEST(ShellOperations, WindowQueriesAreAnswered) {
    Fixture f;
    struct Row {
        const char* operation;
        const char* answer;
    };
    const Row rows[] = {
        {"window:title", "\"Omba Duvire\""},
        {"window:inner_size", "{\"height\":720,\"width\":1024}"},
        {"window:min_inner_size", "{\"height\":600,\"width\":380}"},
        {"window:is_visible", "false"},
        {"window:is_focused", "false"},
        {"window:is_minimized", "false"},
        {"window:is_maximized", "false"},
        {"window:is_fullscreen", "false"},
        {"window:is_resizable", "true"},
        {"window:is_decorated", "true"},
        {"window:scale_factor", "1.0"},
        {"window:theme", "null"},
    };
    for (const Row& row : rows) {
        Result<json::Value> answer = f.call(row.operation);
        ASSERT_TRUE(answer.ok()) << row.operation << ": " << answer.error().message;
        EXPECT_EQ(json::to_text(*answer), row.answer) << row.operation;
    }
}

TEST(ShellOperations, EveryGrantedOperationIsAnswered) {
    Fixture f;
    for (const std::string& operation : granted_operations()) {
        const std::string args = operation == "event:listen" ? R"({"event":"duvire://navigate"})"
                                 : operation == "event:unlisten" ? R"({"id":1})"
                                                                 : "null";
        EXPECT_TRUE(f.call(operation, args).ok()) << operation;
    }
}

TEST(ShellOperations, RefusedOperationsAreNamedAndChangeNothing) {
    Fixture f;
    for (const char* operation : {"window:set_size", "window:show", "window:hide", "window:close", "window:set_title",
                                  "window:start_dragging", "tray:set_icon", "menu:append", "event:emit"}) {
        const Result<json::Value> answer = f.call(operation, R"({"width":1,"height":1})");
        ASSERT_FALSE(answer.ok()) << operation;
        EXPECT_EQ(answer.error().message, std::string(operation) + " not allowed on window \"main\"");
    }
    EXPECT_EQ(*f.windows.state("main"), (WindowState{"main", "Omba Duvire", {1024, 720}, LogicalSize{380, 600}, false,
                                                     false, false, false, false, true, true}));
    EXPECT_FALSE(f.call("window:title", "null", InvokeContext::Remote).ok()) << "remote content gets nothing";
}

TEST(ShellOperations, ListenAndUnlisten) {
    Fixture f;
    const json::Value first = *f.call("event:listen", R"({"event":"duvire://navigate"})");
    const json::Value second = *f.call("event:listen", R"({"event":"duvire://status"})");
    ASSERT_NE(first.find("id"), nullptr);
    EXPECT_NE(*first.find("id"), *second.find("id"));
    EXPECT_EQ(f.call("event:listen", "{}").error().message, "event:listen needs the name of an event");
    EXPECT_EQ(f.call("event:listen", R"({"event":""})").error().message, "event:listen needs the name of an event");
    EXPECT_TRUE(f.call("event:unlisten", R"({"id":1})").ok());
    EXPECT_EQ(f.call("event:unlisten", R"({"id":"1"})").error().message, "event:unlisten needs the id of a listener");
}

} // namespace
} // namespace omba::shell
