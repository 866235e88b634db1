// A small shell for the curl and browser tests: the page side mounted on the
// bridge's loopback server with the fixture front end, the application's
// commands behind the shell operations, and the test-mode routes only with
// --test-control.
//
// It prints one line on standard output, the page's address with the launch
// token in its fragment, and serves until standard input closes.

#include "app/commands/dispatch.h"
#include "app/shell/app_context.h"
#include "app/shell/bridge_server.h"
#include "app/shell/page_mount.h"
#include "app/shell/shell_runtime.h"
#include "fixture_front_end.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace omba;
using namespace omba::shell;

namespace {

constexpr std::string_view kUsage =
    "usage: omba_shell_page_host [--test-control]\n"
    "Serves the fixture front end on 127.0.0.1 through the bridge's server and prints the page's address\n"
    "(the launch token in its fragment). --test-control adds the test-mode routes. Ends when standard\n"
    "input closes.\n";

/// A small tray of its own: "open" shows the window and says so in the
/// status line, as the program's tray does; the tests read that back.
TrayItem host_tray(const AppContext& context) {
    return TrayItem{"main",
                    {MenuEntry::item("status", "Starting\u2026", false), MenuEntry::separator(),
                     MenuEntry::item("open", "Open Omba Duvire", true), MenuEntry::item("quit", "Quit Omba Duvire", true)},
                    true,
                    "Omba Duvire",
                    std::nullopt,
                    context.default_window_icon,
                    false};
}

void on_menu(ShellRuntime& runtime, const std::string& id) {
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
}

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
    must(runtime.tray().install(host_tray(context), [&runtime](const std::string& id) { on_menu(runtime, id); }));
    runtime.set_activation_policy(ActivationPolicy::Accessory);

    BridgeOptions options;
    options.dispatcher = commands::dispatch_command;
    mount_page_side(options, context, runtime, test_control ? std::optional(TestMode::Enabled) : std::nullopt);
    Result<std::unique_ptr<BridgeServer>> server = BridgeServer::start(std::move(options));
    if (!server) {
        std::fprintf(stderr, "omba: %s\n", server.error().message.c_str());
        return 1;
    }

    std::thread input([&runtime] {
        // Standard input closing ends the program, as quitting from the tray would.
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        runtime.exit(0);
    });
    // The hand-off: the only line on standard output.
    std::printf("%s\n", handoff_line(**server).c_str());
    std::fflush(stdout);

    const int code = runtime.loop().run();
    server->reset();
    input.join();
    return code;
}
