#include "app/shell/page_server.h"
#include "app/shell/app_context.h"
#include "fixture_front_end.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace omba::shell {
namespace {

using testing::fixture_files;
using testing::MadeStore;

const ContentSecurityPolicy& configured_policy() {
    static const ContentSecurityPolicy policy =
        ContentSecurityPolicy::parse(must(page_policy("https://household.example.test")));
    return policy;
}

PageServer fixture_server(const AssetStore& store, PageLog log = {}) {
    return PageServer(store, configured_policy(), PageServerOptions{"/bridge/", random_nonce, std::move(log)});
}

TEST(PageServer, ResolvesFixturePaths) {
    const AssetStore store = make_asset_store(fixture_front_end());
    const PageServer server = fixture_server(store);
    const auto files = fixture_files();
    struct Row {
        const char* desc;
        std::string path;
        int status;
        const char* served; // key whose file is the body
        const char* type;
    };
    const Row rows[] = {
        {"the empty path", "", 200, "/index.html", "text/html"},
        {"the root", "/", 200, "/index.html", "text/html"},
        {"the page by name", "/index.html", 200, "/index.html", "text/html"},
        {"a route of the interface", "/settings/access", 200, "/index.html", "text/html"},
        {"a route with a trailing slash", "/settings/", 200, "/index.html", "text/html"},
        {"a page by its name without .html", "/about", 200, "/about.html", "text/html"},
        {"a folder's page", "/help", 200, "/help/index.html", "text/html"},
        {"a folder's page with a slash", "/help/", 200, "/help/index.html", "text/html"},
        {"a folder's page by name", "/help/index.html", 200, "/help/index.html", "text/html"},
        {"the style sheet", "/assets/fixture.css", 200, "/assets/fixture.css", "text/css"},
        {"the style sheet with a trailing slash", "/assets/fixture.css/", 200, "/assets/fixture.css", "text/css"},
        {"a percent-encoded name", "/assets/fixture%2Ecss", 200, "/assets/fixture.css", "text/css"},
        {"an encoded slash", "/assets%2Ffixture.css", 200, "/assets/fixture.css", "text/css"},
        {"the module", "/assets/fixture-app.js", 200, "/assets/fixture-app.js", "text/javascript"},
        {"the plain script", "/assets/fixture-loader.js", 200, "/assets/fixture-loader.js", "text/javascript"},
        {"the WebAssembly module", "/assets/fixture-engine.wasm", 200, "/assets/fixture-engine.wasm",
         "application/wasm"},
        {"the logo", "/assets/fixture-logo.png", 200, "/assets/fixture-logo.png", "image/png"},
        {"the banner", "/assets/fixture-banner.jpg", 200, "/assets/fixture-banner.jpg", "image/jpeg"},
        {"a missing script", "/assets/missing.js", 200, "/index.html", "text/html"},
        {"a key in another case", "/ASSETS/FIXTURE.CSS", 200, "/index.html", "text/html"},
        {"two slashes at the end", "/assets/fixture.css//", 200, "/index.html", "text/html"},
        {"dot-dot out of the store", "/../../etc/passwd", 200, "/index.html", "text/html"},
        {"encoded dot-dot", "/%2e%2e/%2e%2e/etc/passwd", 200, "/index.html", "text/html"},
        {"dot-dot inside the store", "/assets/../index.html", 200, "/index.html", "text/html"},
        {"an encoded NUL", "/assets/fixture.css%00.png", 200, "/index.html", "text/html"},
        {"an overlong dot", "/%C0%AE%C0%AE/index.html", 200, "/index.html", "text/html"},
        {"invalid UTF-8", "/assets/%FF%FE.css", 200, "/index.html", "text/html"},
        {"a broken escape", "/assets/fixture.css%", 200, "/index.html", "text/html"},
        {"a long path", "/" + std::string(10 * 1024, 'a'), 200, "/index.html", "text/html"},
        {"the bridge", "/bridge", 404, nullptr, "text/plain"},
        {"under the bridge", "/bridge/shell/window:title", 404, nullptr, "text/plain"},
        {"the bridge with a slash", "/bridge/", 404, nullptr, "text/plain"},
        {"the bridge encoded", "/%62ridge/events", 404, nullptr, "text/plain"},
        {"a name that only starts like the bridge", "/bridgework", 200, "/index.html", "text/html"},
    };
    for (const Row& row : rows) {
        const PageResponse response = server.resolve(row.path);
        EXPECT_EQ(response.status, row.status) << row.desc;
        EXPECT_EQ(response.content_type, row.type) << row.desc;
        if (row.served != nullptr) {
            EXPECT_EQ(response.body, files.at(row.served)) << row.desc;
            EXPECT_EQ(response.content_security_policy.has_value(), std::string_view(row.served).ends_with(".html"))
                << row.desc << ": the policy goes with pages only";
        } else {
            EXPECT_FALSE(response.content_security_policy.has_value()) << row.desc;
        }
    }
}

TEST(PageServer, FallsBackThroughPageFolderAndShell) {
    MadeStore made({{"/index.html", "<!doctype html><title>shell</title>"},
                    {"/about.html", "<!DOCTYPE html><p>about</p>"},
                    {"/docs/index.html", "<html><p>docs</p></html>"},
                    {"/data.json", "{\"a\":1}"},
                    {"/blob", "raw bytes"},
                    {"/odd.xyz", "raw bytes"},
                    {"/wasm-named.txt", std::string("\0asm\1\0\0\0", 8)},
                    {"/broken.css", "body{}"}});
    made.damage("/broken.css", "not brotli");
    const PageServer server(made.store(), configured_policy());
    struct Row {
        const char* desc;
        const char* path;
        const char* body_start;
        const char* type;
        bool policy;
    };
    const Row rows[] = {
        {"the path as a page", "/about", "<!DOCTYPE html><p>about", "text/html", true},
        {"the path as a folder's page", "/docs", "<html><p>docs", "text/html", true},
        {"the folder's page with a slash", "/docs/", "<html><p>docs", "text/html", true},
        {"json by its name", "/data.json", "{\"a\"", "application/json", false},
        {"no name to go by", "/blob", "raw bytes", "application/octet-stream", false},
        {"an unknown name", "/odd.xyz", "raw bytes", "application/octet-stream", false},
        {"content before name", "/wasm-named.txt", "", "application/wasm", false},
        {"a damaged stream falls through to the page shell", "/broken.css", "<!doctype html><title>shell",
         "text/html", true},
    };
    for (const Row& row : rows) {
        const PageResponse response = server.resolve(row.path);
        EXPECT_EQ(response.status, 200) << row.desc;
        EXPECT_TRUE(response.body.starts_with(row.body_start)) << row.desc << ": " << response.body;
        EXPECT_EQ(response.content_type, row.type) << row.desc;
        EXPECT_EQ(response.content_security_policy.has_value(), row.policy) << row.desc;
    }
}

TEST(PageServer, DamagedPageFallsThroughToTheFolderPage) {
    MadeStore made({{"/index.html", "<html>shell"}, {"/docs.html", "<html>broken"}, {"/docs/index.html", "<html>folder"}});
    made.damage("/docs.html", "");
    const PageServer server(made.store(), configured_policy());
    EXPECT_EQ(server.resolve("/docs").body, "<html>folder");
}

TEST(PageServer, WithoutAPageShellNothingIsFoundAndItIsLogged) {
    MadeStore made({{"/app.js", "x"}});
    std::vector<std::string> lines;
    const PageServer server(made.store(), configured_policy(),
                            PageServerOptions{"", random_nonce, [&](std::string_view line) { lines.emplace_back(line); }});
    const PageResponse response = server.resolve("/settings/secret-route");
    EXPECT_EQ(response.status, 404);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("secret-route"), std::string::npos) << "the log line names no request path";
    EXPECT_EQ(server.resolve("/app.js").body, "x") << "the server keeps serving";
}

TEST(PageServer, PolicyIsTheConfiguredOnePlusTheScriptHashes) {
    const AssetStore store = make_asset_store(fixture_front_end());
    const PageResponse response = fixture_server(store).resolve("/");
    ASSERT_TRUE(response.content_security_policy);
    const ContentSecurityPolicy served = ContentSecurityPolicy::parse(*response.content_security_policy);
    ASSERT_EQ(served.directives.size(), configured_policy().directives.size());
    for (const CspDirective& directive : configured_policy().directives) {
        const CspDirective* got = served.find(directive.name);
        ASSERT_NE(got, nullptr) << directive.name;
        std::vector<std::string> expected = directive.sources;
        if (directive.name == "script-src")
            for (const CspHash& hash : store.script_hashes("/index.html"))
                expected.push_back(hash.source);
        EXPECT_EQ(got->sources, expected) << directive.name;
    }
    EXPECT_EQ(served.find("script-src")->sources.size(), 4u) << "'self', 'wasm-unsafe-eval' and the two scripts";
}

TEST(PageServer, NoncePlaceholdersGetFreshNumbers) {
    const std::string page = "<html><script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\">a()</script>" +
                             "<script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\">b()</script>" +
                             "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style>";
    MadeStore made({{"/index.html", page}});
    std::uint64_t next = 18446744073709551610u;
    const PageServer server(made.store(), ContentSecurityPolicy::parse("default-src 'none'; script-src 'wasm-unsafe-eval'"),
                            PageServerOptions{"", [&] { return next++; }, {}});
    const PageResponse response = server.resolve("/");
    EXPECT_EQ(response.body, "<html><script nonce=\"18446744073709551610\">a()</script>"
                             "<script nonce=\"18446744073709551611\">b()</script>"
                             "<style nonce=\"18446744073709551612\"></style>");
    EXPECT_EQ(*response.content_security_policy,
              "default-src 'none'; script-src 'wasm-unsafe-eval' 'self' 'nonce-18446744073709551610' "
              "'nonce-18446744073709551611'; style-src 'self' 'nonce-18446744073709551612'");
}

TEST(PageServer, PolicyUntouchedWithoutNoncesOrHashes) {
    MadeStore made({{"/index.html", "<html>"}});
    const ContentSecurityPolicy policy = ContentSecurityPolicy::parse("default-src 'none'; script-src 'wasm-unsafe-eval'");
    const PageServer server(made.store(), policy);
    EXPECT_EQ(*server.resolve("/").content_security_policy, "default-src 'none'; script-src 'wasm-unsafe-eval'")
        << "'self' is added only along with a nonce or a hash";
}

TEST(PageServer, RandomNoncesDiffer) {
    MadeStore made({{"/index.html", std::string(kScriptNoncePlaceholder)}});
    const PageServer server(made.store(), configured_policy());
    EXPECT_NE(server.resolve("/").body, server.resolve("/").body);
}

TEST(PageServer, AnswersFromManyThreadsAtOnce) {
    const AssetStore store = make_asset_store(fixture_front_end());
    const PageServer server = fixture_server(store);
    const std::string css = fixture_files().at("/assets/fixture.css");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (server.resolve("/assets/fixture.css").body != css)
                    ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PercentDecode, Table) {
    struct Row {
        const char* desc;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"plain", "/a/b.css", "/a/b.css"},
        {"lower and upper hex", "%2e%2E", ".."},
        {"a UTF-8 character", "/caf%C3%A9", "/caf\xC3\xA9"},
        {"a NUL byte", "a%00b", std::string("a\0b", 3)},
        {"a plus stays", "a+b", "a+b"},
        {"a broken escape stays", "%zz%4", "%zz%4"},
        {"a lone percent", "%", "%"},
        {"an overlong form", "%C0%AE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a lone continuation", "%80", "\xEF\xBF\xBD"},
        {"raw invalid bytes", "\xFF", "\xEF\xBF\xBD"},
        {"an encoded surrogate", "%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(percent_decode_path(row.in), row.out) << row.desc;
}

TEST(ContentType, Table) {
    struct Row {
        const char* desc;
        const char* path;
        std::string body;
        const char* type;
    };
    const Row rows[] = {
        {"doctype", "/x", "<!doctype html>", "text/html"},
        {"doctype in capitals after blanks", "/x.js", "\n  <!DOCTYPE HTML>", "text/html"},
        {"html element", "/x", "<html lang=en>", "text/html"},
        {"byte-order mark", "/x", "\xEF\xBB\xBF<!doctype html>", "text/html"},
        {"wasm magic", "/x.js", std::string("\0asm", 4), "application/wasm"},
        {"png magic", "/x.txt", "\x89PNG\r\n\x1A\n....", "image/png"},
        {"jpeg magic", "/x", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"js", "/a/b.js", "x", "text/javascript"},
        {"mjs", "/a/b.mjs", "x", "text/javascript"},
        {"css", "/a/b.css", "x", "text/css"},
        {"html by name", "/a/b.html", "x", "text/html"},
        {"json", "/a/b.json", "{}", "application/json"},
        {"svg", "/a/b.svg", "x", "image/svg+xml"},
        {"wasm by name", "/a/b.wasm", "x", "application/wasm"},
        {"the last part counts", "/a/b.css.js", "x", "text/javascript"},
        {"a dot in a folder", "/a.css/b", "x", "application/octet-stream"},
        {"no dot", "/a/b", "x", "application/octet-stream"},
        {"names are case-sensitive", "/a/b.JS", "x", "application/octet-stream"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(content_type_for(row.path, row.body), row.type) << row.desc;
}

TEST(ContentSecurityPolicyText, ParsesAndWritesBack) {
    const ContentSecurityPolicy policy = ContentSecurityPolicy::parse("  default-src 'self' ;;script-src  a\tb; default-src x;");
    EXPECT_EQ(policy.to_text(), "default-src 'self'; script-src a b") << "a repeated directive keeps the first";
}

} // namespace
} // namespace omba::shell
