#pragma once

// A Duvire on a temporary folder with a scripted screen, a recording
// enforcer, protector, sink and reporter, and one manual clock that every
// monitor sleep moves forward: the real loop and passes run without waiting.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/judge/tests/scripted_local.h"
#include "duvire/monitor/monitor.h"
#include "duvire/platform/recording_enforcer.h"
#include "duvire/platform/recording_protector.h"
#include "duvire/platform/scripted_sensor.h"
#include "duvire/runtime/duvire.h"

namespace omba::monitor::testing {

inline constexpr int64_t kStart = 1'700'000'000'000;

class RecordingSink final : public EventSink {
public:
    void signal(const json::Value& payload) override {
        std::lock_guard lock(m_mutex);
        m_signals.push_back(payload);
    }
    void intervention(const json::Value& event) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    void status(const MonitorStatus& status) override {
        std::function<void(const MonitorStatus&)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_statuses.push_back(status);
            hook = on_status;
        }
        if (hook)
            hook(status);
    }
    std::vector<json::Value> signals() const {
        std::lock_guard lock(m_mutex);
        return m_signals;
    }
    std::vector<json::Value> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<MonitorStatus> statuses() const {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    /// Called after each status is recorded, on the monitor's thread.
    std::function<void(const MonitorStatus&)> on_status;

private:
    mutable std::mutex m_mutex;
    std::vector<json::Value> m_signals;
    std::vector<json::Value> m_events;
    std::vector<MonitorStatus> m_statuses;
};

struct Incident {
    std::string text;
    uint8_t level = 0;
    int64_t at_ms = 0;
};

struct TimelineReport {
    uint64_t engine_id = 0;
    std::vector<engine::TimelineEntry> entries;
    std::optional<TimelineShots> shots;
};

class RecordingReporter final : public runtime::Reporter {
public:
    void tamper(std::vector<protect::TamperEvent> events) override {
        std::lock_guard lock(mutex);
        tampers.push_back(std::move(events));
    }
    void incident(std::string text, uint8_t level, int64_t at_ms) override {
        std::lock_guard lock(mutex);
        incidents.push_back({std::move(text), level, at_ms});
    }
    void timeline(uint64_t engine_id, std::vector<engine::TimelineEntry> entries,
                  std::optional<TimelineShots> shots) override {
        std::lock_guard lock(mutex);
        timelines.push_back({engine_id, std::move(entries), std::move(shots)});
    }
    std::mutex mutex;
    std::vector<std::vector<protect::TamperEvent>> tampers;
    std::vector<Incident> incidents;
    std::vector<TimelineReport> timelines;
};

/// The on-device judge the rig's chains load: answers from a script shared
/// with the test, after an optional wait the test sets.
struct LocalScript {
    std::mutex mutex;
    std::deque<Result<judge::RoutedJudgment>> answers;
    std::function<void()> before_answer;
    bool with_worker = false;
    judge::testing::ScriptedWorker* worker = nullptr; // of the last judge loaded
    int asked = 0;
    std::vector<engine::JudgeRequest> requests;
};

class RigLocal final : public judge::OnDeviceJudge {
public:
    RigLocal(std::shared_ptr<LocalScript> script, std::string model)
        : m_script(std::move(script)), m_model(std::move(model)),
          m_worker(m_script->with_worker ? std::make_unique<judge::testing::ScriptedWorker>() : nullptr) {
        m_script->worker = m_worker.get();
    }
    Result<judge::RoutedJudgment> judge(const engine::JudgeRequest& request) override {
        std::function<void()> wait;
        {
            std::lock_guard lock(m_script->mutex);
            ++m_script->asked;
            m_script->requests.push_back(request);
            wait = m_script->before_answer;
        }
        if (wait)
            wait();
        std::lock_guard lock(m_script->mutex);
        if (m_script->answers.empty())
            return Error("no scripted answer left");
        Result<judge::RoutedJudgment> next = std::move(m_script->answers.front());
        m_script->answers.pop_front();
        return next;
    }
    const std::string& model_id() const override { return m_model; }
    judge::TextWorker* text_worker() override { return m_worker.get(); }

private:
    std::shared_ptr<LocalScript> m_script;
    std::string m_model;
    std::unique_ptr<judge::testing::ScriptedWorker> m_worker;
};

inline platform::Focus focus_on(std::string app, std::optional<std::string> url = std::nullopt,
                                std::string title = "Inbox") {
    platform::Focus f;
    f.pid = 42;
    f.app = std::move(app);
    f.title = std::move(title);
    f.url = std::move(url);
    return f;
}

inline platform::ScreenRead read_of(std::vector<std::string> lines) {
    platform::ScreenRead r;
    for (const std::string& line : lines)
        r.chars += line.size();
    r.lines = std::move(lines);
    r.nodes = 12;
    r.walk_ms = 3;
    return r;
}

/// A frame of one grey level.
inline platform::Frame frame_of(uint32_t display, uint32_t width, uint32_t height, uint8_t level) {
    platform::Frame f;
    f.display = display;
    f.width = width;
    f.height = height;
    f.rgba.assign(size_t(width) * height * 4, level);
    for (size_t i = 3; i < f.rgba.size(); i += 4)
        f.rgba[i] = 255;
    return f;
}

class MonitorRig : public ::testing::Test {
protected:
    MonitorRig() : clock(kStart) {
        script->set_caps(platform::SensorCaps{true, true, true, true, true, true});
        script->set_permissions({platform::Permission{"accessibility", "Accessibility", true, true, "reads text"},
                                 platform::Permission{"screen", "Screen Recording", true, true, "captures"}});
    }

    /// Writes the settings (guidelines always set) and opens the Duvire.
    void open(const std::function<void(config::DuvireConfig&)>& edit = {}) {
        config::DuvireConfig c = config::DuvireConfig::defaults();
        c.intention = "Write the quarterly report; no social media.";
        c.setup_complete = true;
        if (edit)
            edit(c);
        config::ConfigStore store(folder / "duvire" / "duvire.json", credentials());
        ASSERT_TRUE(store.save(c).ok());
        runtime::DuvireOptions o;
        o.credentials = credentials();
        o.reporter = reporter;
        o.timing = Timing::manual(clock);
        o.chain.on_device = [local = local](const std::filesystem::path&,
                                            std::string_view model) -> Result<std::unique_ptr<judge::OnDeviceJudge>> {
            return std::unique_ptr<judge::OnDeviceJudge>(std::make_unique<RigLocal>(local, std::string(model)));
        };
        o.chain.decider.development = true;
        if (edit_options)
            edit_options(o);
        duvire = std::make_shared<runtime::Duvire>(folder / "duvire", std::move(o));
    }
    /// Opens with the image classifier deciding on the device.
    void open_image_mode(const std::function<void(config::DuvireConfig&)>& more = {}) {
        open([&](config::DuvireConfig& c) {
            c.decider.provider = config::DeciderProvider::Local;
            c.decider.model = "zureduzirad-ed-a1";
            if (more)
                more(c);
        });
    }
    /// Opens with the on-device text decision model deciding.
    void open_text_mode(const std::function<void(config::DuvireConfig&)>& more = {}) {
        open([&](config::DuvireConfig& c) {
            c.decider.provider = config::DeciderProvider::Local;
            c.decider.model = "mirel-1.5-2b";
            if (more)
                more(c);
        });
    }
    /// Saves changed settings through the Duvire's own store.
    void change(const std::function<void(config::DuvireConfig&)>& edit) {
        config::DuvireConfig c = duvire->config();
        edit(c);
        ASSERT_TRUE(duvire->settings_store()->save(c).ok());
    }
    std::shared_ptr<config::CredentialStore> credentials() {
        if (!m_credentials)
            m_credentials = std::make_shared<config::FileCredentialStore>(folder / "credentials");
        return m_credentials;
    }
    platform::Device device_() {
        return platform::Device(std::make_unique<platform::ScriptedSensor>(script),
                                std::make_unique<platform::RecordingEnforcer>(enforcer, clock),
                                std::make_unique<platform::RecordingProtector>(protector));
    }
    /// One pass on the test's thread, at the clock's instant.
    void tick() { monitor::tick(*duvire, device, *sink, *shared, state, timing); }
    /// One screen for the next pass.
    void show(std::optional<platform::Focus> f, std::optional<platform::ScreenRead> text = std::nullopt,
              std::vector<platform::Frame> frames = {}) {
        script->push_focus(std::move(f));
        script->push_text(std::move(text));
        script->push_frames(std::move(frames));
    }
    MonitorStatus status() { return *shared->status.lock(); }
    /// The on-device judge answers `action` the next `count` times.
    void answer(engine::JudgeAction action, size_t count = 1, std::string message = "Back to the report.") {
        std::lock_guard lock(local->mutex);
        for (size_t i = 0; i < count; ++i)
            local->answers.push_back(judge::RoutedJudgment{engine::Judgment{message, "seen", action}, "image"});
    }
    std::optional<std::string> last_error() { return status().last_error; }
    std::vector<std::string> notes() {
        std::vector<std::string> out;
        duvire->with_engine([&](runtime::DuvireEngine& e) {
            for (const engine::TimelineEntry& entry : e.timeline().recent())
                out.push_back(entry.text);
        });
        return out;
    }

    io::testing::TestFolder folder;
    ManualClock clock;
    Timing timing = Timing::manual(clock);
    std::shared_ptr<platform::SensorScript> script = std::make_shared<platform::SensorScript>();
    std::shared_ptr<platform::EnforcerLog> enforcer = std::make_shared<platform::EnforcerLog>();
    std::shared_ptr<platform::ProtectorLog> protector = std::make_shared<platform::ProtectorLog>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    std::shared_ptr<LocalScript> local = std::make_shared<LocalScript>();
    std::function<void(runtime::DuvireOptions&)> edit_options;
    std::shared_ptr<runtime::Duvire> duvire;
    std::shared_ptr<MonitorShared> shared = std::make_shared<MonitorShared>();
    platform::Device device = device_();
    LoopState state;
    std::shared_ptr<config::CredentialStore> m_credentials;
};

} // namespace omba::monitor::testing
