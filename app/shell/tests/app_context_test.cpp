#include "app/shell/app_context.h"
#include "base/crypto/crypto.h"
#include "fixture_front_end.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

namespace omba::shell {
namespace {

const AppContext& context() {
    static const AppContext built = must(build_app_context(fixture_front_end(), "https://household.example.test"));
    return built;
}

TEST(AppContext, MainWindowSettings) {
    ASSERT_EQ(context().config.windows.size(), 1u);
    const WindowSettings& w = context().main_window();
    struct Row {
        const char* desc;
        bool got;
        bool want;
    };
    const Row rows[] = {
        {"created at start", w.create_at_start, true}, {"visible at start", w.visible, false},
        {"focused when created", w.focused, true},     {"resizable", w.resizable, true},
        {"maximizable", w.maximizable, true},          {"minimizable", w.minimizable, true},
        {"closable", w.closable, true},                {"decorations", w.decorations, true},
        {"shadow", w.shadow, true},                    {"title hidden", w.title_hidden, false},
        {"centred", w.centered, false},                {"fullscreen", w.fullscreen, false},
        {"maximized", w.maximized, false},             {"transparent", w.transparent, false},
        {"always on top", w.always_on_top, false},     {"always at the bottom", w.always_on_bottom, false},
        {"all workspaces", w.visible_on_all_workspaces, false},
        {"first mouse", w.accept_first_mouse, false},  {"content protection", w.content_protected, false},
        {"skip task bar", w.skip_taskbar, false},      {"dropped files", w.drag_and_drop, true},
        {"zoom hotkeys", w.zoom_hotkeys, false},       {"private browsing", w.incognito, false},
        {"extensions", w.browser_extensions, false},   {"scripts", w.scripts_enabled, true},
        {"link preview", w.link_preview, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.got, row.want) << row.desc;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Omba Duvire");
    EXPECT_EQ(w.inner_size, (LogicalSize{1024, 720}));
    EXPECT_EQ(w.min_inner_size, (LogicalSize{380, 600}));
    EXPECT_FALSE(w.max_inner_size.has_value()) << "no upper limit";
}

TEST(AppContext, ConfigurationAndPackage) {
    const AppContext& c = context();
    EXPECT_EQ(c.config.product_name, "Omba Duvire");
    EXPECT_EQ(c.config.identifier, "com.omba.duvire");
    EXPECT_EQ(c.config.version, "1.0.3");
    EXPECT_EQ(c.package.name, "Omba Duvire");
    EXPECT_EQ(c.package.version, (SemanticVersion{1, 0, 3}));
    EXPECT_EQ(c.package.version.to_text(), "1.0.3");
    EXPECT_EQ(c.package.authors, "");
    EXPECT_EQ(c.package.package_name, "omba-app");
    EXPECT_EQ(c.config.icons.front(), "icons/32x32.png");
    EXPECT_EQ(c.config.icons.size(), 6u);
}

TEST(AppContext, PolicyText) {
    EXPECT_EQ(context().config.content_security_policy,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; connect-src 'self' https://household.example.test "
              "wss://household.example.test");
    EXPECT_EQ(context().config.content_security_policy.find('*'), std::string::npos) << "no wildcard";
}

TEST(AppContext, HouseholdOriginMustBeOneHttpsOrigin) {
    struct Row {
        const char* desc;
        const char* origin;
        bool accepted;
    };
    const Row rows[] = {
        {"a host", "https://a.example.test", true},
        {"a host and port", "https://a.example.test:8443", true},
        {"a wildcard", "https://*.example.test", false},
        {"plain http", "http://a.example.test", false},
        {"a path", "https://a.example.test/api", false},
        {"a space that would add a source", "https://a.example.test https://b.test", false},
        {"a semicolon that would add a directive", "https://a.test;script-src *", false},
        {"capitals", "https://A.example.test", false},
        {"no host", "https://", false},
        {"port zero", "https://a.test:0", false},
        {"a port too large", "https://a.test:65536", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(page_policy(row.origin).ok(), row.accepted) << row.desc;
    EXPECT_EQ(page_policy("https://a.test/x").error().message,
              "the household backend origin must be https://host[:port], not \"https://a.test/x\"");
}

TEST(AppContext, BuiltHouseholdOriginMakesAPolicy) {
    EXPECT_TRUE(page_policy(built_household_origin()).ok()) << built_household_origin();
}

TEST(AppContext, DefaultWindowIconIsTheDecodedPng) {
    const RgbaImage& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Python's imaging library decodes the same file as the oracle.
    const std::string oracle = testing::command_output(
        "/usr/bin/python3 -c \"import sys,hashlib; from PIL import Image; "
        "print(hashlib.sha256(Image.open(sys.argv[1]).convert('RGBA').tobytes()).hexdigest())\" " OMBA_WINDOW_ICON);
    EXPECT_EQ(crypto::sha256_hex(icon.rgba) + "\n", oracle);
}

TEST(AppContext, IconOfTheWrongSizeIsRefused) {
    EmbeddedFrontEnd front_end = fixture_front_end();
    front_end.icon_width = 16;
    EXPECT_EQ(build_app_context(front_end, "https://a.test").error().message,
              "the default window icon's pixels do not match its size");
}

TEST(AppContext, AssetsAreTheEmbeddedOnes) {
    EXPECT_EQ(context().assets.entries().size(), fixture_front_end().entries.size());
    EXPECT_TRUE(context().assets.get("/index.html").has_value());
}

TEST(SemanticVersionParse, Table) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {{"1.0.3", true}, {"0.0.0", true},  {"10.20.30", true}, {"1.0", false},   {"1.0.3.4", false},
                        {"01.0.3", false}, {"1.0.x", false}, {"", false},        {"1..3", false},  {"-1.0.3", false},
                        {"1.0.3 ", false}, {"99999999999999999999.0.0", false}};
    for (const Row& row : rows)
        EXPECT_EQ(SemanticVersion::parse(row.text).ok(), row.ok) << row.text;
}

TEST(Capability, GrantsEventListeningAndWindowQueriesOnly) {
    const ResolvedCapability& capability = context().capability;
    for (const std::string& operation : granted_operations())
        EXPECT_TRUE(capability.check(operation, "main", InvokeContext::Local).ok()) << operation;
    struct Row {
        const char* desc;
        const char* operation;
        const char* window;
        InvokeContext context;
    };
    const Row refused[] = {
        {"resize", "window:set_size", "main", InvokeContext::Local},
        {"move", "window:set_position", "main", InvokeContext::Local},
        {"retitle", "window:set_title", "main", InvokeContext::Local},
        {"show", "window:show", "main", InvokeContext::Local},
        {"hide", "window:hide", "main", InvokeContext::Local},
        {"close", "window:close", "main", InvokeContext::Local},
        {"tray", "tray:new", "main", InvokeContext::Local},
        {"tray text", "tray:set_tooltip", "main", InvokeContext::Local},
        {"menu", "menu:new", "main", InvokeContext::Local},
        {"emit", "event:emit", "main", InvokeContext::Local},
        {"emit to", "event:emit_to", "main", InvokeContext::Local},
        {"the program's own plug-in", "omba-sensing:anything", "main", InvokeContext::Local},
        {"unknown", "nothing", "main", InvokeContext::Local},
        {"another window", "window:title", "other", InvokeContext::Local},
        {"remote content", "window:title", "main", InvokeContext::Remote},
        {"remote listening", "event:listen", "main", InvokeContext::Remote},
    };
    for (const Row& row : refused) {
        const Status status = capability.check(row.operation, row.window, row.context);
        ASSERT_FALSE(status.ok()) << row.desc;
        EXPECT_NE(status.error().message.find(row.operation), std::string::npos)
            << row.desc << ": the refusal names the operation: " << status.error().message;
    }
    EXPECT_EQ(capability.check("window:set_size", "main", InvokeContext::Local).error().message,
              "window:set_size not allowed on window \"main\"");
}

TEST(WindowPattern, Table) {
    struct Row {
        const char* pattern;
        const char* label;
        bool matches;
    };
    const Row rows[] = {{"main", "main", true},  {"main", "mainx", false}, {"main", "mai", false},
                        {"*", "anything", true}, {"*", "", true},          {"m*n", "main", true},
                        {"m*n", "mains", false}, {"", "", true},           {"", "main", false},
                        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"**", "x", true}};
    for (const Row& row : rows)
        EXPECT_EQ(window_pattern_matches(row.pattern, row.label), row.matches) << row.pattern << " / " << row.label;
}

} // namespace
} // namespace omba::shell
