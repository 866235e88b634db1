#include "app/commands/task_runtime.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/result.h"
#include "base/thread/thread.h"

namespace omba::commands {

WorkerPool::WorkerPool(std::string name, std::size_t threads) : m_name(std::move(name)) {
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.push_back(must(thread::spawn(m_name, [this] { run(); })));
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

namespace {
constexpr int kSpins = 2000;
}

void WorkerPool::post(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_queued.store(m_jobs.size(), std::memory_order_release);
        // The spinning thread takes one job; any further one wakes a parked thread.
        wake = !m_spinning || m_jobs.size() > 1;
    }
    if (wake)
        m_ready.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            if (m_jobs.empty() && !m_stopping && !m_spinning) {
                m_spinning = true;
                lock.unlock();
                for (int i = 0; i < kSpins && m_queued.load(std::memory_order_acquire) == 0; ++i)
                    std::this_thread::yield();
                lock.lock();
                m_spinning = false;
            }
            m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_queued.store(m_jobs.size(), std::memory_order_release);
        }
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "omba: a job on %s failed: %s\n", m_name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "omba: a job on %s failed\n", m_name.c_str());
        }
    }
}

// The two pools live as long as the process and are never destroyed: a
// command still running at exit must not find its pool gone, and libraries
// its jobs use (OpenSSL among them) tear their per-thread state down at exit
// before a pool destroyed then could join its threads.
WorkerPool& task_runtime() {
    static WorkerPool* const pool =
        new WorkerPool("omba-command", std::max<std::size_t>(8, std::thread::hardware_concurrency()));
    return *pool;
}

WorkerPool& blocking_pool() {
    static WorkerPool* const pool = new WorkerPool("omba-blocking", 4);
    return *pool;
}

} // namespace omba::commands
