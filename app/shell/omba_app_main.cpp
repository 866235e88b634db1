// omba-app: the Duvire. Opens the Duvire folder, attaches to the Davidudu,
// installs the menu-bar tray, serves the page and its command bridge on
// 127.0.0.1 and runs until the person quits from the tray.

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell/startup.h"

namespace omba::shell {
namespace {

constexpr const char* kUsage =
    "usage: omba-app [--dev --dir DIR] [--test-mode]\n"
    "\n"
    "Runs the Duvire: opens its folder (~/Library/Application Support/com.omba.duvire),\n"
    "attaches to a Davidudu that answers (OMBA_DAVIDUDU_ENDPOINT names a development one),\n"
    "installs the menu-bar tray, starts monitoring when setup is complete and serves the\n"
    "page with its command bridge on 127.0.0.1. Prints the page's address, the launch\n"
    "token in its fragment.\n"
    "\n"
    "  --dev        a development run: also prints the folder and the bridge's address\n"
    "  --dir DIR    the Duvire folder of a development run (created when missing)\n"
    "  --test-mode  also serve the simulated desktop's control endpoint and the\n"
    "               shell's test routes\n"
#ifdef OMBA_APP_TEST_SWITCHES
    "  --test-fault context|thread|monitor|installed   with --test-mode: the context fails to\n"
    "               build, a named thread throws once start-up is done, monitoring\n"
    "               refuses to start, or the Davidudu counts as installed\n"
    "  --test-tools DIR              with --test-mode: run the system tools from DIR\n"
#endif
    "  --help       this text; starts nothing\n";

/// The options, or the exit status when the run ends here.
std::variant<StartOptions, int> parse(int argc, char** argv) {
    StartOptions options;
    bool faults_asked = false;
    auto refuse = [](const std::string& why) {
        std::fprintf(stderr, "omba-app: %s\n%s", why.c_str(), kUsage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--dev") {
            options.dev = true;
        } else if (arg == "--test-mode") {
            options.test_mode = TestMode::Enabled;
        } else if (arg == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
#ifdef OMBA_APP_TEST_SWITCHES
        } else if (arg == "--test-fault" && i + 1 < argc) {
            const std::string_view fault = argv[++i];
            if (fault == "context")
                options.faults.fail_context = true;
            else if (fault == "thread")
                options.faults.throw_on_thread = true;
            else if (fault == "monitor")
                options.faults.fail_monitor = true;
            else if (fault == "installed")
                options.faults.davidudu_installed = true;
            else
                return refuse("unknown test fault " + std::string(fault));
            faults_asked = true;
        } else if (arg == "--test-tools" && i + 1 < argc) {
            options.faults.tools = argv[++i];
            faults_asked = true;
#endif
        } else {
            return refuse("unknown argument " + std::string(arg));
        }
    }
    if (options.dir && !options.dev)
        return refuse("--dir DIR belongs to a development run (--dev)");
    if (options.dev && !options.dir)
        return refuse("a development run needs --dir DIR");
    if (faults_asked && !options.test_mode)
        return refuse("test faults need --test-mode");
    return options;
}

} // namespace
} // namespace omba::shell

int main(int argc, char** argv) {
    std::variant<omba::shell::StartOptions, int> parsed = omba::shell::parse(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    return omba::shell::run(std::get<omba::shell::StartOptions>(parsed));
}
