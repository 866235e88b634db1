// The wire's costs: a heartbeat round trip through the client and the
// connection loop over a loopback Unix socket (median and p99), and the
// encoding and decoding of a 1 MiB line beside a plain generic parse of it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "wire/client.h"
#include "wire/connection.h"

using namespace omba;
using namespace omba::wire;

namespace {

class OkHandler : public RequestHandler {
public:
    uint64_t push_mark() override { return 0; }
    std::optional<Answer> answer(const Incoming& line, uint64_t) override {
        Answer out;
        if (const auto* r = std::get_if<incoming::Request>(&line.what);
            r && std::holds_alternative<request::Hello>(r->request))
            out.reply = reply::Welcome{1, "bench", {}};
        else
            out.reply = reply::Ok{};
        return out;
    }
};

void round_trips() {
    char folder[] = "/tmp/omba-bench-wire-XXXXXX";
    std::string path = std::string(::mkdtemp(folder)) + "/d.sock";
    UnixSocket listener = must(UnixSocket::listen(path));
    OkHandler handler;
    std::thread server([&] {
        Result<UnixSocket> peer = listener.accept();
        if (peer.ok())
            serve_connection(std::move(peer).value(), "bench", handler, {});
    });
    {
        DaviduduClient client(path, "bench", PeerPolicy{true});
        AppStatus status{"1.0.0",
                         42,
                         true,
                         std::nullopt,
                         true,
                         true,
                         std::nullopt,
                         1700000000000,
                         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
        (void)client.heartbeat(status);
        std::vector<double> us;
        const int n = 5000;
        us.reserve(n);
        for (int i = 0; i < n; ++i) {
            auto start = std::chrono::steady_clock::now();
            ClientResult<std::optional<SettingsAnswer>> answer = client.heartbeat(status);
            auto end = std::chrono::steady_clock::now();
            if (!answer.ok())
                die("heartbeat failed: " + answer.error().display());
            us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        std::sort(us.begin(), us.end());
        std::printf("heartbeat round trip (client worker, loopback socket, %d trips): median %.1f us | p99 %.1f us\n",
                    n, us[n / 2], us[n * 99 / 100]);
    }
    listener.shutdown();
    server.join();
    ::unlink(path.c_str());
}

void mebibyte_lines() {
    std::string pad(kLineLimit - 120, 'x');
    for (size_t i = 0; i < pad.size(); i += 97)
        pad[i] = i % 2 ? '"' : 'e'; // escapes on the way
    json::Object settings;
    // Room for the escapes and the envelope, so the line stays just under the limit.
    settings.set("intention", json::Value(pad.substr(0, pad.size() - 8192)));
    json::Value value(std::move(settings));
    const DaviduduToApp reply = reply::Settings{value, 3, "h"};
    const std::string reply_line = must(encode_reply(1, reply));
    const std::string request_line = must(encode_request(1, request::ProposeSettings{value, std::nullopt}));
    const double mb = double(request_line.size()) / 1e6;
    std::printf("line sizes: reply %zu bytes, request %zu bytes\n", reply_line.size(), request_line.size());

    bench::compare({.what = "decode a 1 MiB request line (Davidudu)", .unit = "MB", .units_per_call = mb},
                   {"envelope+request",
                    [&] {
                        Envelope<json::Value> e = must(parse_request_envelope(request_line));
                        bench::keep(must(request_from_value(e.msg)));
                    }},
                   {"generic parse only", [&] { bench::keep(must(json::parse(request_line))); }});
    bench::compare({.what = "decode a 1 MiB reply line (Duvire)", .unit = "MB", .units_per_call = mb},
                   {"envelope+reply",
                    [&] {
                        Envelope<json::Content> e = must(parse_reply_envelope(reply_line));
                        bench::keep(must(reply_from_content(e.msg)));
                    }},
                   {"generic parse only", [&] { bench::keep(must(json::parse(reply_line))); }});
    bench::compare({.what = "encode a 1 MiB line", .unit = "MB", .units_per_call = mb},
                   {"encode_reply (declaration order)", [&] { bench::keep(must(encode_reply(1, reply))); }},
                   {"encode_request (sorted tree)", [&] {
                        bench::keep(must(encode_request(1, request::ProposeSettings{value, std::nullopt})));
                    }});
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(
            argc, argv, "The heartbeat round trip over a loopback socket, and decoding and encoding 1 MiB lines."))
        return 0;
    bench::pin_to_one_core();
    round_trips();
    mebibyte_lines();
    return 0;
}
