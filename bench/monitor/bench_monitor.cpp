// The cost of watching a screen that does not change: the monitor loop runs
// for real (wall clock, real sleeps) over a screen of 400 text lines and two
// 2048 × 1280 displays, judged on the device, and the monitor thread's own
// CPU time is compared with the time it ran. The budget is 1% of one core.
//
//   bench_monitor [seconds]   (30 by default)

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/common/help.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/monitor/monitor.h"
#include "duvire/platform/null_protector.h"
#include "duvire/platform/recording_enforcer.h"
#include "duvire/runtime/duvire.h"

namespace {

using namespace omba;

// The same screen on every call.
class SteadySensor final : public platform::Sensor {
public:
    SteadySensor() {
        for (int i = 0; i < 400; ++i)
            m_read.lines.push_back("Line " + std::to_string(i) + " of the quarterly report, unchanged");
        m_read.chars = 400 * 40;
        for (uint32_t d = 0; d < 2; ++d) {
            platform::Frame f{d, 2048, 1280, std::vector<uint8_t>(size_t{2048} * 1280 * 4)};
            for (size_t i = 0; i < f.rgba.size(); ++i)
                f.rgba[i] = static_cast<uint8_t>((i * 7 + d) & 0xFF);
            m_frames.push_back(std::move(f));
        }
    }
    platform::SensorCaps caps() override { return {true, true, true, true, false, true}; }
    std::vector<platform::Permission> permissions() override {
        return {platform::Permission{"screen", "Screen Recording", true, true, "captures"}};
    }
    Status request(std::string_view) override { return ok(); }
    Result<std::optional<platform::Focus>> focus() override {
        platform::Focus f;
        f.app = "Pages";
        f.title = "Quarterly report";
        return std::optional<platform::Focus>(f);
    }
    Result<std::optional<platform::ScreenRead>> text(const platform::TextLimits&) override {
        return std::optional<platform::ScreenRead>(m_read);
    }
    Result<std::vector<platform::Frame>> frames(uint32_t) override { return m_frames; }
    std::optional<std::string> typed() override { return std::nullopt; }
    bool dirty() override { return false; }

private:
    platform::ScreenRead m_read;
    std::vector<platform::Frame> m_frames;
};

// An on-device judge that finds nothing wrong.
class CalmJudge final : public judge::OnDeviceJudge {
public:
    Result<judge::RoutedJudgment> judge(const engine::JudgeRequest&) override {
        return judge::RoutedJudgment{engine::Judgment{"", "on task", engine::JudgeAction::None}, "text"};
    }
    const std::string& model_id() const override { return m_model; }
    judge::TextWorker* text_worker() override { return nullptr; }

private:
    std::string m_model = "mirel-1.5-2b";
};

class NullSink final : public monitor::EventSink {
public:
    void signal(const json::Value&) override {}
    void intervention(const json::Value&) override {}
    void status(const monitor::MonitorStatus&) override { ++statuses; }
    std::atomic<uint64_t> statuses{0};
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(
            argc, argv, "A running monitor over an unchanged scripted screen: its thread's share of one core."))
        return 0;
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts("usage: bench_monitor [seconds]  (runs the monitor for that long, 30 by default)");
        return 0;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("omba-bench-monitor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    auto credentials = std::make_shared<config::FileCredentialStore>(folder / "credentials");
    {
        config::ConfigStore store(folder / "duvire" / "duvire.json", credentials);
        config::DuvireConfig c = config::DuvireConfig::defaults();
        c.intention = "Write the quarterly report.";
        c.setup_complete = true;
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "mirel-1.5-2b";
        c.sites.enabled = false;
        if (!store.save(c).ok()) {
            std::fprintf(stderr, "could not write the settings\n");
            return 1;
        }
    }
    runtime::DuvireOptions options;
    options.credentials = credentials;
    options.chain.on_device = [](const std::filesystem::path&,
                                 std::string_view) -> Result<std::unique_ptr<judge::OnDeviceJudge>> {
        return std::unique_ptr<judge::OnDeviceJudge>(std::make_unique<CalmJudge>());
    };
    auto duvire = std::make_shared<runtime::Duvire>(folder / "duvire", std::move(options));

    auto shared = std::make_shared<monitor::MonitorShared>();
    auto sink = std::make_shared<NullSink>();
    auto log = std::make_shared<platform::EnforcerLog>();
    platform::Device device(std::make_unique<SteadySensor>(),
                            std::make_unique<platform::RecordingEnforcer>(log, SystemClock::instance()),
                            std::make_unique<platform::NullProtector>());
    double cpu = 0;
    const auto started = std::chrono::steady_clock::now();
    std::thread thread([&] {
        monitor::run(duvire, std::move(device), sink, shared);
        cpu = thread_cpu_seconds();
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    shared->stop.store(true);
    thread.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double share = 100.0 * cpu / wall;
    std::printf("monitor over an unchanged screen (400 lines, 2 x 2048x1280): %llu passes in %.1f s, thread CPU "
                "%.3f s = %.3f%% of one core (budget 1%%): %s\n",
                static_cast<unsigned long long>(sink->statuses.load()), wall, cpu, share,
                share <= 1.0 ? "within" : "OVER");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return share <= 1.0 ? 0 : 1;
}
