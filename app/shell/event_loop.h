#pragma once

// The shell's event loop: the one thread (the program's main thread) on
// which window events, menu events and the setup hook run. Other threads
// hand it work through a queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace omba::shell {

class EventLoop {
public:
    using Task = std::function<void()>;

    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// Queues `task` to run on the loop thread, after the tasks queued
    /// before it. From any thread; a task posted after the loop has ended
    /// is dropped.
    void post(Task task);

    /// Runs queued tasks on the calling thread until `exit` is asked, then
    /// answers the exit code. A task that throws is reported on standard
    /// error and the loop goes on.
    int run();

    /// Ends the loop with `code` once the task running now (if any) is done;
    /// the tasks still queued are dropped. From any thread; the first code wins.
    void exit(int code);

    /// True on the thread inside `run`.
    bool on_loop_thread() const;
    /// Whether `run` has ended.
    bool ended() const;

private:
    mutable std::mutex m_mutex;         // guards everything below
    std::condition_variable m_wake;     // signalled by post and exit
    std::deque<Task> m_tasks;           // waiting to run, oldest first
    std::optional<int> m_exit_code;     // set by the first exit
    std::optional<std::thread::id> m_loop_thread; // the thread inside run
    bool m_ended = false;               // run has returned
};

} // namespace omba::shell
