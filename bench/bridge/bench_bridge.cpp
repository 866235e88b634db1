// The command bridge's cost: a `monitor_status` round trip (token and origin
// checks, argument reading, dispatch onto a command task, the status record,
// the reply written as JSON) against a bare POST echo served by the same
// server over the same kind of kept-alive connection, timed interleaved.
// The status record is the page's poll, made every two seconds.

#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/commands/dispatch.h"
#include "app/shell/bridge_server.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "duvire/runtime/duvire.h"

int main(int argc, char** argv) {
    using namespace omba;
    if (bench::answered_help(argc, argv,
                             "Times a monitor_status call through the command bridge against a bare POST echo on the "
                             "same loopback server, interleaved, and prints the ratio."))
        return 0;
    char pattern[] = "/tmp/omba-bench-bridge-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::filesystem::path folder = pattern;
    runtime::Duvire::initialize(folder / "duvire");

    shell::BridgeOptions options;
    options.dispatcher = commands::dispatch_command;
    options.test_mode = shell::TestMode::Enabled;
    options.test_routes.push_back(
        {"POST", "/bench/echo", [](const httplib::Request& request, httplib::Response& response) {
             response.set_content(request.body, "application/json");
         }});
    std::unique_ptr<shell::BridgeServer> server = must(shell::BridgeServer::start(std::move(options)));
    const httplib::Headers headers = {{"X-Omba-Token", server->token().reveal()}};

    httplib::Client command_client("127.0.0.1", server->port());
    httplib::Client echo_client("127.0.0.1", server->port());
    for (httplib::Client* c : {&command_client, &echo_client}) {
        c->set_keep_alive(true);
        c->set_tcp_nodelay(true);
        c->set_read_timeout(60, 0);
    }
    size_t failures = 0;
    const auto call = [&](httplib::Client& client, const char* path) {
        httplib::Result r = client.Post(path, headers, "{}", "application/json");
        if (!r || r->status != 200)
            ++failures;
        bench::keep(r ? r->body.size() : 0);
    };
    const bench::Comparison figures =
        bench::compare({.what = "bridge round trip", .unit = "calls"},
                       {"monitor_status", [&] { call(command_client, "/bridge/invoke/monitor_status"); }},
                       {"bare echo", [&] { call(echo_client, "/bench/echo"); }});
    const double slower = figures.rate_a > 0 ? figures.rate_b / figures.rate_a : 0;
    std::printf("monitor_status takes %.2fx the time of a bare echo (goal: at most 2x)\n", slower);
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (failures != 0) {
        std::fprintf(stderr, "bench_bridge: %zu calls failed\n", failures);
        return 1;
    }
    return 0;
}
