// omba-app: the Duvire's development run on this build. Opens the Duvire on
// a folder, attaches to a Davidudu that answers, starts monitoring when
// setup is complete, and serves the command bridge on 127.0.0.1 until
// interrupted. With --test-mode the simulated desktop's control endpoint
// runs beside it.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/commands/dispatch.h"
#include "app/commands/monitor_commands.h"
#include "app/shell/bridge_server.h"
#include "base/thread/thread.h"
#include "duvire/davidudu_client/attach.h"
#include "duvire/runtime/attach_host.h"
#include "duvire/runtime/duvire.h"
#include "native/control/control_server.h"

namespace omba::shell {
namespace {

constexpr const char* kUsage = "usage: omba-app --dev --dir DIR [--test-mode]\n"
                               "\n"
                               "Runs the Duvire on DIR as a development run: attaches to a Davidudu that\n"
                               "answers (OMBA_DAVIDUDU_ENDPOINT names a development one), starts monitoring\n"
                               "when setup is complete, and serves the page's command bridge on 127.0.0.1.\n"
                               "Prints the bridge's address and launch token, the page's address last.\n"
                               "\n"
                               "  --dev        required: this build has only the development run\n"
                               "  --dir DIR    the Duvire folder (created when missing)\n"
                               "  --test-mode  also serve the simulated desktop's control endpoint\n"
                               "  --help       this text; starts nothing\n";

struct Arguments {
    bool dev = false;
    bool test_mode = false;
    std::string dir;
};

/// The arguments, or the exit status when the run ends here.
std::variant<Arguments, int> parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--dev") {
            args.dev = true;
        } else if (arg == "--test-mode") {
            args.test_mode = true;
        } else if (arg == "--dir" && i + 1 < argc) {
            args.dir = argv[++i];
        } else {
            std::fprintf(stderr, "omba-app: unknown argument %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (!args.dev || args.dir.empty()) {
        std::fprintf(stderr, "omba-app: a development run needs --dev and --dir DIR\n%s", kUsage);
        return 2;
    }
    return args;
}

void say(const std::string& line) {
    std::printf("omba-app: %s\n", line.c_str());
    std::fflush(stdout);
}

int run(const Arguments& args) {
    // The ending signals are blocked before any thread starts, so every
    // thread inherits the mask and only the wait below takes them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    std::shared_ptr<runtime::Duvire> duvire = runtime::Duvire::initialize(args.dir);
    say("Duvire folder " + duvire->dir().string());
    Result<davidudu_client::Attached> attached = davidudu_client::attach_duvire(runtime::attach_host(duvire));
    say(attached.ok() ? std::string("attached to the Davidudu")
                      : "running without the Davidudu: " + attached.error().message);

    std::unique_ptr<native::control::ControlServer> control;
    if (args.test_mode) {
        Result<std::unique_ptr<native::control::ControlServer>> started =
            native::control::ControlServer::start(native::control::TestMode::Enabled);
        if (!started.ok()) {
            std::fprintf(stderr, "omba-app: %s\n", started.error().message.c_str());
            return 1;
        }
        control = std::move(started).value();
        say("control http://127.0.0.1:" + std::to_string(control->port()) + " token " + control->token());
    }

    AppHandle app = AppHandle::create();
    BridgeOptions options;
    options.dispatcher = commands::dispatch_command;
    options.app = app;
    Result<std::unique_ptr<BridgeServer>> server = BridgeServer::start(std::move(options));
    if (!server.ok()) {
        std::fprintf(stderr, "omba-app: %s\n", server.error().message.c_str());
        return 1;
    }
    const std::string token = (*server)->token().reveal();

    // Monitoring starts at launch once setup is complete; it asks for no permission.
    Result<std::thread> bootstrap = thread::spawn("omba-bootstrap", [duvire, app] {
        if (!duvire->config().setup_complete)
            return;
        Status started = commands::monitor::start(app);
        if (!started.ok())
            std::fprintf(stderr, "omba-app: monitoring did not start: %s\n", started.error().message.c_str());
    });
    if (bootstrap.ok())
        bootstrap->join();

    say("bridge " + (*server)->origin() + " token " + token);
    say("page " + (*server)->origin() + "/#token=" + token);

    int signal = 0;
    sigwait(&ending, &signal);
    say("stopping");
    server->reset();
    duvire->stop_monitor();
    return 0;
}

} // namespace
} // namespace omba::shell

int main(int argc, char** argv) {
    std::variant<omba::shell::Arguments, int> parsed = omba::shell::parse(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    return omba::shell::run(std::get<omba::shell::Arguments>(parsed));
}
