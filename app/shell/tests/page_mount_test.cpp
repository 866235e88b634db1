// The page side on the real bridge server, over loopback HTTP.

#include "app/shell/page_mount.h"
#include "fixture_front_end.h"
#include "shell_test_support.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace omba::shell {
namespace {

class PageMount : public ::testing::Test {
protected:
    void start(bool test_mode) {
        must(runtime.windows().create(context.main_window()));
        runtime.windows().set_event_handler(window_event_handler);
        BridgeOptions options;
        options.dispatcher = [](InvokeCall& call) {
            if (call.name != "app_platform")
                return false;
            call.reply.resolve(json::Value("macos"));
            return true;
        };
        mount_page_side(options, context, runtime, test_mode ? std::optional(TestMode::Enabled) : std::nullopt);
        server = must(BridgeServer::start(std::move(options)));
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(120, 0);
        return c;
    }
    httplib::Headers token() const { return {{std::string(kTokenHeader), server->token().reveal()}}; }
    std::string invoke(const std::string& name, const std::string& body = "{}") {
        auto result = client().Post(("/bridge/invoke/" + name).c_str(), token(), body, "application/json");
        return result ? result->body : "<no response>";
    }

    AppContext context = must(build_app_context(fixture_front_end(), "https://a.test"));
    ShellRuntime runtime;
    std::unique_ptr<BridgeServer> server;
};

TEST_F(PageMount, PagesAndAssetsAreServedOutsideTheBridge) {
    start(false);
    const auto files = testing::fixture_files();
    struct Row {
        const char* desc;
        const char* target;
        int status;
        const char* served;
        const char* type;
    };
    const Row rows[] = {
        {"the page shell", "/", 200, "/index.html", "text/html"},
        {"a route", "/settings/access", 200, "/index.html", "text/html"},
        {"an asset", "/assets/fixture.css", 200, "/assets/fixture.css", "text/css"},
        {"an encoded asset name", "/assets/fixture%2Ecss", 200, "/assets/fixture.css", "text/css"},
        // Decoded once: "%252E" is "%2E" as text, which names no asset.
        {"an escape decoded once only", "/assets/fixture%252Ecss", 200, "/index.html", "text/html"},
        {"the module", "/assets/fixture-engine.wasm", 200, "/assets/fixture-engine.wasm", "application/wasm"},
        {"an unknown bridge path, without the token", "/bridge/nothing", 401, nullptr, nullptr},
        {"the bridge prefix bare", "/bridge", 404, nullptr, nullptr},
        {"test control without its mode", "/test-control/window", 200, "/index.html", "text/html"},
    };
    for (const Row& row : rows) {
        auto result = client().Get(row.target);
        ASSERT_TRUE(result) << row.desc;
        EXPECT_EQ(result->status, row.status) << row.desc;
        if (row.served == nullptr) {
            EXPECT_EQ(result->body.find("<html"), std::string::npos) << row.desc;
            continue;
        }
        EXPECT_EQ(result->body, files.at(row.served)) << row.desc;
        EXPECT_EQ(result->get_header_value("Content-Type"), row.type) << row.desc;
        EXPECT_EQ(result->has_header("Content-Security-Policy"), std::string_view(row.served).ends_with(".html"))
            << row.desc;
    }
    auto posted = client().Post("/test-control/window", token(), "{\"label\":\"main\"}", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 404) << "without the test mode the test routes are absent";
}

TEST_F(PageMount, BodiesLeaveAsStoredWhateverEncodingTheClientAccepts) {
    // Compressing every response again on its way out made the first screen
    // several times slower than plain files; loopback needs no compression.
    start(false);
    const auto files = testing::fixture_files();
    for (const char* accepted : {"br", "gzip, deflate, br", "gzip", "identity"}) {
        for (const char* target : {"/", "/assets/fixture.css", "/assets/fixture-engine.wasm"}) {
            httplib::Client c = client();
            c.set_decompress(false);
            auto result = c.Get(target, {{"Accept-Encoding", accepted}});
            ASSERT_TRUE(result) << accepted << " " << target;
            EXPECT_FALSE(result->has_header("Content-Encoding")) << accepted << " " << target;
            EXPECT_EQ(result->body, files.at(std::string_view(target) == "/" ? "/index.html" : target))
                << accepted << " " << target;
        }
    }
}

TEST_F(PageMount, ShellOperationsGoAheadOfTheCommands) {
    start(false);
    EXPECT_EQ(invoke("window:inner_size"), R"({"ok":true,"result":{"height":720,"width":1024}})");
    EXPECT_EQ(invoke("window:set_size", R"({"width":1,"height":1})"),
              R"({"error":"window:set_size not allowed on window \"main\"","ok":false})");
    EXPECT_EQ(invoke("app_platform"), R"({"ok":true,"result":"macos"})");
    EXPECT_EQ(invoke("no_such_command"), R"({"error":")" + command_not_found("no_such_command") + R"(","ok":false})");
    auto unknown = client().Get("/bridge/nothing", token());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404) << "with the token, an unknown bridge path is still not the page shell";
    EXPECT_TRUE(runtime.invoked().names().empty()) << "names are kept only when asked";
}

TEST_F(PageMount, TestModeRoutesAndInvokedNames) {
    start(true);
    EXPECT_EQ(invoke("app_platform", R"({"secret":"hunter2"})"), R"({"ok":true,"result":"macos"})");
    EXPECT_EQ(invoke("window:title"), R"({"ok":true,"result":"Omba Duvire"})");
    auto post = [&](const std::string& path, const std::string& body, httplib::Headers headers) {
        auto result = client().Post(path.c_str(), headers, body, "application/json");
        return result ? std::to_string(result->status) + " " + result->body : std::string("<no response>");
    };
    EXPECT_EQ(post("/test-control/commands", "", token()), R"(200 {"ok":true,"result":["app_platform","window:title"]})");
    EXPECT_EQ(post("/test-control/window", R"({"label":"main"})", {}).substr(0, 3), "401")
        << "the token is checked before a test route runs";
    const std::string window = post("/test-control/window", R"({"label":"main"})", token());
    EXPECT_NE(window.find("\"visible\":false"), std::string::npos) << window;
    EXPECT_EQ(post("/test-control/window", "{", token()).substr(0, 3), "400");
    EXPECT_EQ(post("/test-control/emit", R"({"event":"x","payload":1})", token()), R"(200 {"ok":true,"result":null})");
    EXPECT_EQ(post("/test-control/emit", R"({"payload":1})", token()),
              R"(200 {"error":"emit needs the text \"event\"","ok":false})");
}

TEST_F(PageMount, HandoffLineCarriesTheTokenInTheFragment) {
    start(false);
    const std::string line = handoff_line(*server);
    EXPECT_EQ(line, server->origin() + "/#token=" + server->token().reveal());
    EXPECT_EQ(server->token().reveal().size(), 64u);
}

} // namespace
} // namespace omba::shell
