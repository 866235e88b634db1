// Run loops, the main queue and its timers on the simulated uptime clock.

#include <cmath>

#include "base/thread/thread.h"
#include "native/sim/state_internal.h"

namespace omba::native::platform {

void RunLoop::perform(std::function<void()> block) {
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    m_wake.notify_all();
}

void RunLoop::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        if (m_blocks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        std::function<void()> block = std::move(m_blocks.front());
        m_blocks.pop_front();
        lock.unlock();
        block();
        lock.lock();
    }
    m_finished = true;
    m_blocks.clear();
    m_wake.notify_all();
}

void RunLoop::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
}

void RunLoop::flush() {
    // Shared with the queued marker, which may outlive a flush that gave up.
    struct Marker {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto marker = std::make_shared<Marker>();
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_blocks.push_back([marker] {
            std::lock_guard done_lock(marker->mutex);
            marker->done = true;
            marker->cv.notify_all();
        });
    }
    m_wake.notify_all();
    std::unique_lock done_lock(marker->mutex);
    // A loop stopped before it reached the marker drops it; the flush then
    // has nothing left to wait for.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!marker->done && std::chrono::steady_clock::now() < limit) {
        if (marker->cv.wait_for(done_lock, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
            std::lock_guard lock(m_mutex);
            if (m_finished)
                return;
        }
    }
}

std::shared_ptr<RunLoop> make_run_loop() {
    auto loop = std::make_shared<RunLoop>();
    auto& s = sim::detail::state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.loops, [](const std::weak_ptr<RunLoop>& l) { return l.expired(); });
    s.loops.push_back(loop);
    return loop;
}
void run_loop_run(RunLoop& loop) {
    loop.run();
}
void run_loop_stop(RunLoop& loop) {
    loop.stop();
}
void run_loop_perform(RunLoop& loop, std::function<void()> block) {
    loop.perform(std::move(block));
}

void dispatch_main(std::function<void()> work) {
    sim::detail::main_loop().perform(std::move(work));
}

double uptime() {
    return static_cast<double>(sim::detail::state().uptime_ns.load()) / 1e9;
}

double absolute_time() {
    // Wall time moves with the simulated uptime so that walk deadlines and
    // cache ages are under the tests' control.
    return 7.0e8 + uptime();
}

TimerId schedule_timer(double interval, bool repeats, std::function<void()> fire) {
    auto& s = sim::detail::state();
    std::lock_guard lock(s.mutex);
    const TimerId id = s.next_id++;
    s.timers[id] = {uptime() + interval, interval, repeats, std::move(fire)};
    return id;
}

void invalidate_timer(TimerId timer) {
    auto& s = sim::detail::state();
    std::lock_guard lock(s.mutex);
    s.timers.erase(timer);
}

} // namespace omba::native::platform

namespace omba::native::sim {

namespace detail {

State& state() {
    static State* s = new State; // never destroyed: the main queue may outlive main()
    return *s;
}

void flush_loops() {
    std::vector<std::shared_ptr<platform::RunLoop>> live;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        for (const auto& weak : s.loops)
            if (auto loop = weak.lock())
                live.push_back(std::move(loop));
    }
    for (auto& loop : live)
        loop->flush();
}

platform::RunLoop& main_loop() {
    static platform::RunLoop* loop = [] {
        auto* l = new platform::RunLoop;
        std::thread t = must(thread::spawn("omba-main-queue", [l] { l->run(); }));
        t.detach();
        return l;
    }();
    return *loop;
}

} // namespace detail

namespace {

// Fires, on the main queue, every timer due at the current uptime. A timer
// may invalidate itself or others while firing, so each is looked up again.
void fire_due_timers() {
    auto& s = detail::state();
    const double now = platform::uptime();
    std::vector<platform::TimerId> due;
    {
        std::lock_guard lock(s.mutex);
        for (const auto& [id, timer] : s.timers)
            if (timer.fire_at <= now)
                due.push_back(id);
    }
    for (platform::TimerId id : due) {
        std::function<void()> fire;
        {
            std::lock_guard lock(s.mutex);
            auto it = s.timers.find(id);
            if (it == s.timers.end())
                continue;
            fire = it->second.fire;
            if (it->second.repeats) {
                const double interval = it->second.interval;
                it->second.fire_at += interval * std::max(1.0, std::floor((now - it->second.fire_at) / interval) + 1);
            } else {
                s.timers.erase(it);
            }
        }
        fire();
    }
}

} // namespace

void advance_uptime(double seconds) {
    detail::state().uptime_ns.fetch_add(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    platform::dispatch_main(fire_due_timers);
}

double uptime() {
    return platform::uptime();
}

void sync_main() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    platform::dispatch_main([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

} // namespace omba::native::sim
