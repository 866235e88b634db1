// A small shell for the curl and browser tests: the fixture front end served
// through the page server on 127.0.0.1, the shell operations behind the
// launch token, and the test-mode operations only with --test-control.
//
// It prints one line on standard output, the page's address with the launch
// token in its fragment, and serves until standard input closes.

#include "app/shell/app_context.h"
#include "app/shell/page_server.h"
#include "app/shell/shell_operations.h"
#include "app/shell/shell_runtime.h"
#include "app/shell/test_control.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "fixture_front_end.h"

#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace omba;
using namespace omba::shell;

namespace {

constexpr std::string_view kUsage =
    "usage: omba_shell_page_host [--test-control]\n"
    "Serves the fixture front end on 127.0.0.1 and prints the page's address (the launch token in its\n"
    "fragment). --test-control adds the test-mode operations. Ends when standard input closes.\n";

void answer_json(httplib::Response& response, int status, const json::Value& body) {
    response.status = status;
    response.set_content(json::to_text(body), "application/json");
}

void answer_error(httplib::Response& response, int status, std::string_view message) {
    json::Object body;
    body.set("error", json::Value(message));
    answer_json(response, status, json::Value(std::move(body)));
}

struct Host {
    std::string token;
    std::string origin; // "http://127.0.0.1:<port>"

    /// The launch token and the request's own host; a request from another
    /// origin (a page elsewhere in the browser) is refused.
    bool admits(const httplib::Request& request) const {
        const std::string authorization = request.get_header_value("Authorization");
        const std::string expected = "Bearer " + token;
        if (!crypto::constant_time_equal(authorization, expected))
            return false;
        if (request.get_header_value("Host") != origin.substr(std::string_view("http://").size()))
            return false;
        return !request.has_header("Origin") || request.get_header_value("Origin") == origin;
    }
};

} // namespace

int main(int argc, char** argv) {
    bool test_control = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if (arg != "--test-control") {
            std::fputs(kUsage.data(), stderr);
            return 2;
        }
        test_control = true;
    }

    Result<AppContext> built = build_app_context(fixture_front_end());
    if (!built) {
        std::fprintf(stderr, "omba: the application context could not be built: %s\n", built.error().message.c_str());
        return 101;
    }
    const AppContext context = std::move(built).value();
    ShellRuntime runtime;
    must(runtime.windows().create(context.main_window()));
    runtime.windows().set_event_handler(window_event_handler);
    // A small tray of its own: "open" shows the window and says so in the
    // status line, as the program's tray does; the tests read that back.
    must(runtime.tray().install(
        TrayItem{"main",
                 {MenuEntry::item("status", "Starting\u2026", false), MenuEntry::separator(),
                  MenuEntry::item("open", "Open Omba Duvire", true), MenuEntry::item("quit", "Quit Omba Duvire", true)},
                 true,
                 "Omba Duvire",
                 std::nullopt,
                 context.default_window_icon,
                 false},
        [&runtime](const std::string& id) {
            if (id == "open") {
                (void)runtime.windows().show("main");
                (void)runtime.windows().unminimize("main");
                (void)runtime.windows().focus("main");
                (void)runtime.tray().set_text("status", runtime.loop().on_loop_thread() ? "Opened on the event loop"
                                                                                          : "Opened elsewhere");
                (void)runtime.tray().set_enabled("open", false);
            } else if (id == "quit") {
                runtime.exit(0);
            }
        }));
    runtime.set_activation_policy(ActivationPolicy::Accessory);

    const PageServer pages(context.assets, context.policy(),
                           PageServerOptions{"/bridge/", random_nonce,
                                             [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); }});
    ShellOperations operations(context.capability, runtime.windows());
    TestControl control(runtime, {});

    httplib::Server server;
    Host host{crypto::to_hex(crypto::random_bytes(32)), ""};
    // Request targets are never logged: the event stream carries the token in its query.
    server.set_logger([](const httplib::Request&, const httplib::Response&) {});

    server.Post(R"(/bridge/shell/([a-z_]+:[a-z_]+))", [&](const httplib::Request& request, httplib::Response& response) {
        if (!host.admits(request))
            return answer_error(response, 403, "not this shell's page");
        Result<json::Value> args = request.body.empty() ? Result<json::Value>(json::Value(nullptr)) : json::parse(request.body);
        if (!args)
            return answer_error(response, 400, args.error().message);
        Result<json::Value> answer =
            operations.invoke(ShellCall{request.matches[1].str(), "main", InvokeContext::Local, std::move(*args)});
        if (!answer)
            return answer_error(response, 403, answer.error().message);
        answer_json(response, 200, *answer);
    });
    if (test_control) {
        server.Post(R"(/bridge/test/([a-z_]+))", [&](const httplib::Request& request, httplib::Response& response) {
            if (!host.admits(request))
                return answer_error(response, 403, "not this shell's page");
            Result<json::Value> args = request.body.empty() ? Result<json::Value>(json::Value(json::Object()))
                                                            : json::parse(request.body);
            if (!args)
                return answer_error(response, 400, args.error().message);
            Result<json::Value> answer = control.handle(request.matches[1].str(), *args);
            if (!answer)
                return answer_error(response, 400, answer.error().message);
            answer_json(response, 200, *answer);
        });
    }
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::string_view target = request.target;
        target = target.substr(0, target.find_first_of("?#"));
        PageResponse page = pages.resolve(target);
        response.status = page.status;
        if (page.content_security_policy)
            response.set_header("Content-Security-Policy", *page.content_security_policy);
        response.set_content(std::move(page.body), page.content_type);
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fputs("omba: could not listen on 127.0.0.1\n", stderr);
        return 1;
    }
    host.origin = "http://127.0.0.1:" + std::to_string(port);
    std::thread serving([&] { server.listen_after_bind(); });
    std::thread loop_end([&] {
        // Standard input closing ends the program, as quitting from the tray would.
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        runtime.exit(0);
    });
    // The hand-off: the page's address with the token in its fragment, which
    // a browser never sends; nothing else goes to standard output.
    std::printf("%s/#token=%s\n", host.origin.c_str(), host.token.c_str());
    std::fflush(stdout);

    const int code = runtime.loop().run();
    server.stop();
    serving.join();
    loop_end.join();
    return code;
}
