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

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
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

WorkerPool& task_runtime() {
    static WorkerPool pool("omba-command", std::max<std::size_t>(8, std::thread::hardware_concurrency()));
    return pool;
}

WorkerPool& blocking_pool() {
    static WorkerPool pool("omba-blocking", 4);
    return pool;
}

} // namespace omba::commands
