// How long a "status" request waits while another client keeps unlocking the
// gate with its password, against status alone. The secret's check costs a
// tenth of a second by design; what the other clients see of it is the figure.
// Both sides run interleaved in blocks in one process, through the handler a
// connection uses, and the ratio of their median latencies is printed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/password_record.h"
#include "base/time/clock.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "davidudu/daemon/daemon_handler.h"
#include "davidudu/platform/mac_platform.h"

namespace {

using namespace omba;
using namespace omba::davidudu;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr int kBlocks = 6;
// A block lasts long enough for many secret checks; the status client asks
// every 200 microseconds, as a busy client would.
constexpr auto kBlockLength = std::chrono::milliseconds(400);
constexpr auto kStatusPause = std::chrono::microseconds(200);

wire::Incoming status_line() {
    return {1, wire::incoming::Request{wire::request::Status{}}};
}

wire::Incoming unlock_line() {
    return {2, wire::incoming::Request{wire::request::GateUnlock{"stop", "password", std::string(kPassword)}}};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One block of status calls; each call's latency in microseconds.
void time_status(daemon::DaemonHandler& handler, std::vector<double>& latencies) {
    const auto end = Clock::now() + kBlockLength;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        std::optional<wire::Answer> answer = handler.answer(status_line(), 0);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        bench::keep(answer.has_value());
        std::this_thread::sleep_for(kStatusPause);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(
            argc, argv, "The daemon's status latency while another client unlocks the gate, against status alone."))
        return 0;
    char pattern[] = "/tmp/omba-bench-daemon-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const std::filesystem::path root = pattern;
    const Paths paths = Paths::make(root.string(), true);
    if (!paths.ensure_dirs().ok())
        return 1;

    auto platform = std::make_unique<platform::MacPlatform>(paths, runner::Runner::dry_run({}),
                                                            std::make_shared<platform::SystemOs>("/dev/null"));
    auto shared = std::make_shared<daemon::SharedState>(
        daemon::DaviduduState::load(paths, std::move(platform), daemon::WatchdogTimings{}, now_ms()));
    {
        daemon::SharedState::Lock held = shared->lock();
        held->gate.configured = true;
        held->gate.settings = access::AccessSettings{};
        held->gate.password = must(access::make_record(kPassword));
    }
    daemon::DaemonHandler status_client(shared);
    daemon::DaemonHandler unlock_client(shared);

    std::atomic<bool> unlocking{false};
    std::atomic<bool> done{false};
    std::atomic<long> unlocks{0};
    std::thread other([&] {
        while (!done.load()) {
            if (!unlocking.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            bench::keep(unlock_client.answer(unlock_line(), 0).has_value());
            ++unlocks;
        }
    });

    std::vector<double> alone, contended;
    for (int block = 0; block < kBlocks; ++block) {
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == (block % 2 == 0)) {
                time_status(status_client, alone);
            } else {
                // The other client is in its loop before the block starts.
                const long before = unlocks.load();
                unlocking = true;
                while (unlocks.load() == before)
                    std::this_thread::yield();
                time_status(status_client, contended);
                unlocking = false;
            }
        }
    }
    done = true;
    other.join();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);

    const double p50_alone = median(alone);
    const double p50_contended = median(contended);
    std::printf("status latency p50: while another client unlocks %.1f us | alone %.1f us | ratio %.2fx "
                "(%ld unlocks; %zu and %zu status calls)\n",
                p50_contended, p50_alone, p50_alone > 0 ? p50_contended / p50_alone : 0.0, unlocks.load(),
                contended.size(), alone.size());
    return 0;
}
