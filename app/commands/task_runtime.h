#pragma once

// Where commands run: the task runtime, whose workers run several calls at
// once, and the pool for blocking work, to which a command moves long work
// so that it holds no worker while it waits. Both are process-wide and
// start their threads on first use.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace omba::commands {

/// A fixed set of named threads taking jobs from one queue. A job that
/// throws is caught and reported on standard error; the thread goes on.
/// One idle thread at a time spins briefly before it parks, so a job that
/// follows soon after the last one starts without a thread's wake-up (which
/// costs more than most commands).
class WorkerPool {
public:
    WorkerPool(std::string name, std::size_t threads);
    /// Runs the jobs already queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);
    std::size_t size() const { return m_threads.size(); }

private:
    void run();

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs; // guarded by m_mutex
    bool m_stopping = false;                  // guarded by m_mutex
    bool m_spinning = false;                  // guarded by m_mutex: a thread spins instead of parking
    std::atomic<std::size_t> m_queued{0};     // the queue's length, for the spinning thread
    std::vector<std::thread> m_threads;       // started in the constructor
};

/// The command tasks' workers ("omba-command"); never destroyed.
WorkerPool& task_runtime();
/// The pool for blocking work ("omba-blocking"); never destroyed.
WorkerPool& blocking_pool();

} // namespace omba::commands
