#pragma once

// The on-device text decision worker: it queues the newest screen for judging
// on a thread of its own ("omba-mirel") and hands back a finished judgement
// when one is ready, so judging never waits for the text model. Beside it,
// the one-shot load and probe of a package, which keeps the probed model
// loaded for a while.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "duvire/judge/on_device.h"
#include "duvire/mirel/model.h"
#include "engine/judge.h"

namespace omba::mirel {

/// Besides what the judge chain sees of it (its reset, whether a judgement
/// waits, its counts, whether it failed), the local judge hands it each
/// request.
class Worker : public judge::TextWorker {
public:
    /// Queues `request` when `fresh` and answers the judgement finished since
    /// the last call, none while it is still being worked on, or the worker's
    /// error.
    [[nodiscard]] virtual Result<std::optional<engine::Judgment>> observe(const engine::JudgeRequest& request,
                                                                          bool fresh) = 0;
};

/// How the text model is reached: starting a worker for a package, and the
/// one-shot load and probe of a package.
struct TextModels {
    std::function<Result<std::unique_ptr<Worker>>(const std::filesystem::path& dir, const std::string& id)> start;
    std::function<Status(const std::filesystem::path& dir, const std::string& id)> check;

    /// The program's own: `worker::Worker::start` and `mirel::check` over the
    /// released packages.
    static const TextModels& built_in();
};

/// How long a load or a job may run before the worker counts as failed.
inline constexpr int64_t kOverrunMs = 60'000;
/// How long a probed model stays loaded.
inline constexpr std::chrono::milliseconds kPreviewKeep{90'000};

/// Loads a package (`mirel::load` unless a test gives its own).
using Loader = std::function<Result<SharedModel>(const std::filesystem::path& dir, const std::string& id)>;

namespace worker {

struct Job {
    std::string context;
    std::string rule;
    uint64_t key = 0;
};

/// What the worker and its thread share, under one lock.
struct State {
    std::optional<uint64_t> last_ms;        ///< duration of the last finished job
    std::optional<Job> job;                 ///< the newest screen not yet started
    std::optional<engine::Judgment> finished; ///< waiting to be collected
    std::optional<std::string> error;       ///< set once, for good
    std::optional<int64_t> started;         ///< monotonic ms when the running load or job began
    uint64_t generation = 0;                ///< the key of new jobs
    uint64_t checks = 0;                    ///< jobs finished, either way
    /// The input error of the last job (a prompt the model cannot take):
    /// handed to the next observe once; the worker stays usable.
    std::optional<std::string> rejected;

    /// Records the end of the job `key` that took `elapsed_ms`.
    void finish(uint64_t key, Result<engine::Judgment> result, uint64_t elapsed_ms);
};

/// A bounded channel of capacity 1 that carries no data.
class Wake {
public:
    enum class Sent { Sent, Full, Closed };
    /// Never blocks.
    Sent send();
    /// Waits for a wake-up; false once the sending side is closed and nothing is pending.
    bool receive();
    void close_sender();
    void close_receiver();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pending = false;         // guarded by m_mutex
    bool m_sender_closed = false;   // guarded by m_mutex
    bool m_receiver_closed = false; // guarded by m_mutex
};

/// One job on the worker thread: the model's judgment of the job's context
/// against its rule.
[[nodiscard]] Result<engine::Judgment> run(const SharedModel& model, const Job& job);

class Worker final : public mirel::Worker {
public:
    struct Options {
        Packages packages = Packages::built_in();
        /// The monotonic clock that times loads and jobs.
        std::shared_ptr<const Clock> clock;
        /// Null: `mirel::load` over `packages`.
        Loader loader;
    };

    /// Starts the thread that loads the model `id` from `dir` and then judges
    /// the jobs it is woken for.
    [[nodiscard]] static Result<std::unique_ptr<Worker>> start(const std::filesystem::path& dir,
                                                               const std::string& id, Options options);
    [[nodiscard]] static Result<std::unique_ptr<Worker>> start(const std::filesystem::path& dir,
                                                               const std::string& id);
    ~Worker() override;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    [[nodiscard]] Result<std::optional<engine::Judgment>> observe(const engine::JudgeRequest& request,
                                                                  bool fresh) override;
    bool finished() override;
    void reset() override;
    judge::WorkerStats stats() override;
    bool failed() override;

    Worker(std::shared_ptr<Wake> wake, std::shared_ptr<thread::Poisonable<State>> state,
           std::shared_ptr<const Clock> clock)
        : m_wake(std::move(wake)), m_state(std::move(state)), m_clock(std::move(clock)) {}

private:
    bool overran(const State& state) const;

    std::shared_ptr<Wake> m_wake;                        // its sending side is ours
    std::shared_ptr<thread::Poisonable<State>> m_state;  // shared with the thread
    std::shared_ptr<const Clock> m_clock;                // monotonic
};

} // namespace worker

/// What `check` may be told.
struct CheckOptions {
    Packages packages = Packages::built_in();
    /// How the expiry thread waits before it lets the model go.
    std::function<void(std::chrono::milliseconds)> sleep;
};

/// Loads the model `id` from `dir`, scores a fixed probe and, unless someone
/// else already holds the model, keeps it loaded for kPreviewKeep.
[[nodiscard]] Status check(const std::filesystem::path& dir, const std::string& id,
                           const CheckOptions& options = {});

} // namespace omba::mirel
