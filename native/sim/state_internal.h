#pragma once

// The simulated desktop's one state, shared by its files.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/platform_internal.h"
#include "native/sim/desktop.h"

namespace omba::native::platform {

/// A queue of blocks run by the thread inside `run_loop_run` until stopped.
class RunLoop {
public:
    void perform(std::function<void()> block);
    void run();
    void stop();
    /// Queues a marker and waits until the loop reached it; at once for a
    /// loop that has finished, and never longer than 30 s for one that does
    /// not start.
    void flush();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks; // guarded by m_mutex
    bool m_stopped = false;                     // guarded by m_mutex
    bool m_finished = false;                    // guarded by m_mutex: `run` has returned
};

} // namespace omba::native::platform

namespace omba::native::sim::detail {

struct Timer {
    double fire_at = 0;
    double interval = 0;
    bool repeats = false;
    std::function<void()> fire;
};

struct Observer {
    std::int32_t pid = 0;
    std::vector<std::string> notifications;
    std::weak_ptr<platform::RunLoop> loop;
    std::function<void()> callback;
};

struct Tap {
    std::uint64_t id = 0;
    std::weak_ptr<platform::RunLoop> loop;
    std::function<void(platform::TapEvent, const std::string&)> callback;
    bool enabled = false;
};

struct AppTree {
    std::shared_ptr<const Tree> tree;
    std::optional<ElementTree::Id> focused;
    std::optional<ElementTree::Id> main;
};

/// Everything but the single words below lives under `mutex`.
struct State {
    std::mutex mutex;
    std::vector<Screen> screens;
    std::vector<std::function<void()>> screen_handlers;
    std::map<std::uint64_t, Timer> timers;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, Window> windows;
    std::uint64_t front_counter = 0;
    std::vector<App> apps;
    std::optional<std::string> own_bundle_id = std::string("com.omba.duvire");
    std::string own_name = "Omba";
    std::map<std::int32_t, AppTree> trees;
    std::vector<std::int32_t> enhanced;
    std::map<std::uint64_t, Observer> observers;
    std::optional<Tap> tap;
    bool tap_creation_fails = false;
    std::vector<Display> displays;
    int os_major = 14;
    bool window_list_fails = false;
    bool shareable_fails = false;
    int shareable_fetches = 0;
    std::vector<std::function<void()>> reconfigure_handlers;
    std::vector<std::string> log;
    std::vector<std::weak_ptr<platform::RunLoop>> loops; // every observer and key-tap loop made
    std::function<void(const std::string&)> button_target;
    bool grant_on_prompt = true;
    int ax_prompts = 0;
    int screen_prompts = 0;

    // Single words read from any thread without the lock.
    std::atomic<std::int64_t> uptime_ns{1'000'000'000'000};
    std::atomic<unsigned long> presentation_options{0};
    std::atomic<bool> active{false};
    std::atomic<bool> has_application{true};
    std::atomic<bool> ax_trusted{true};
    std::atomic<bool> screen_trusted{true};
    std::atomic<bool> secure_input{false};
    std::atomic<std::int32_t> frontmost{0};
};

State& state();

/// The main queue: one thread running blocks in order.
platform::RunLoop& main_loop();

/// Flushes every live observer and key-tap loop.
void flush_loops();

std::vector<std::uint8_t> pattern_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

} // namespace omba::native::sim::detail
