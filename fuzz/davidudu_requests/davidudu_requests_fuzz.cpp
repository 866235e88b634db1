// Every line a peer sends is answered by the request handler. Whatever the
// lines hold, the handler must not crash, and without the gate's secret no
// request may loosen anything: the policy in force, the approved settings,
// the gate's password, a planned stop, an uninstall or an open window.
//
// Each input is split into lines, asked one after another of a state whose
// gate is set up with a password nobody can guess.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/password_record.h"
#include "base/crypto/crypto.h"
#include "davidudu/daemon/requests.h"
#include "davidudu/daemon/state.h"
#include "davidudu/daemon/tests/fake_platform.h"
#include "wire/connection.h"

namespace {

using namespace omba;
using namespace omba::davidudu;
using namespace omba::davidudu::daemon;

constexpr int64_t kNow = 1700000000000;

struct Baseline {
    Paths paths;
    GateFile gate;
    protect::ProtectionPolicy policy;
};

const Baseline& baseline() {
    static const Baseline b = [] {
        // The log goes to standard output; libFuzzer reports on standard error.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        char folder[] = "/tmp/omba-fuzz-requests-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        static std::string made = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        Baseline out;
        out.paths = Paths::make(folder, true);
        if (!out.paths.ensure_dirs().ok())
            std::abort();
        out.gate.key_b64 = crypto::to_base64(crypto::random_bytes(32));
        out.gate.configured = true;
        out.gate.password = must(access::make_record(crypto::to_base64(crypto::random_bytes(16))));
        out.policy.level = protect::ProtectionLevel::Strict;
        out.policy.dns.enabled = true;
        out.policy.dns.block_categories = {"adult"};
        return out;
    }();
    return b;
}

void check(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Baseline& b = baseline();
    DaviduduState state;
    state.paths = b.paths;
    state.platform = std::make_unique<testing::FakePlatform>();
    state.gate = b.gate;
    state.policy = b.policy;
    state.save_settings(json::to_value(b.policy));

    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        wire::Incoming incoming = wire::classify_line(line);
        auto* request = std::get_if<wire::incoming::Request>(&incoming.what);
        if (!request)
            continue;
        const protect::ProtectionPolicy policy = state.policy;
        const json::Value approved = state.approved.settings;
        const bool governed = state.gate.cloud_governed;
        (void)handle_request(state, std::move(request->request), kNow);

        check(!policy.loosened_by(state.policy));
        // A household that governs the device decides its settings itself.
        if (!governed && !state.gate.cloud_governed && !(approved == state.approved.settings))
            check(!settings_loosened(approved, state.approved.settings));
        check(state.gate.password == b.gate.password);
        // No new way in, and none quicker or wider.
        check(gate::methods(state.gate) ==
              std::vector<std::string>{state.gate.cloud_governed ? "partner" : "password"});
        check(!state.gate.sentence);
        check(state.gate.settings.delay_mins >= b.gate.settings.delay_mins);
        check(state.gate.settings.window_mins <= b.gate.settings.window_mins);
        check(!state.gate.open_until_ms);
        check(!state.uninstall_requested);
        check(!state.watchdog.planned_stop_until_ms);
    }
    return 0;
}
