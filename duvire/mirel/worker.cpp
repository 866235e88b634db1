#include "duvire/mirel/worker.h"

#include <thread>

namespace omba::mirel {

namespace {

std::shared_ptr<const Clock> steady() {
    return std::shared_ptr<const Clock>(&SteadyClock::instance(), [](const Clock*) {});
}

// Ends the receiving side when the thread ends, however it ends.
struct ReceiverGuard {
    std::shared_ptr<worker::Wake> wake;
    ~ReceiverGuard() { wake->close_receiver(); }
};

} // namespace

namespace worker {

void State::finish(uint64_t key, Result<engine::Judgment> result, uint64_t elapsed_ms) {
    started.reset();
    ++checks;
    last_ms = elapsed_ms;
    if (!result.ok()) {
        // A prompt the model cannot take fails this job only.
        if (result.error().is(ModelError::Input))
            rejected = std::move(result).error().message;
        else
            error = std::move(result).error().message;
        return;
    }
    if (key != generation)
        return;
    if (!finished || engine::action_level(result->action) >= engine::action_level(finished->action))
        finished = std::move(*result);
}

Wake::Sent Wake::send() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_receiver_closed)
        return Sent::Closed;
    if (m_pending)
        return Sent::Full;
    m_pending = true;
    m_changed.notify_one();
    return Sent::Sent;
}

bool Wake::receive() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending || m_sender_closed; });
    if (!m_pending)
        return false;
    m_pending = false;
    return true;
}

void Wake::close_sender() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sender_closed = true;
    m_changed.notify_one();
}

void Wake::close_receiver() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiver_closed = true;
}

Result<engine::Judgment> run(const SharedModel& model, const Job& job) {
    auto held = model->lock();
    if (held.poisoned())
        return model_error();
    return held->judge(job.context, job.rule);
}

Result<std::unique_ptr<Worker>> Worker::start(const std::filesystem::path& dir, const std::string& id) {
    return start(dir, id, Options{});
}

Result<std::unique_ptr<Worker>> Worker::start(const std::filesystem::path& dir, const std::string& id,
                                              Options options) {
    std::shared_ptr<const Clock> clock = options.clock ? options.clock : steady();
    Loader loader = options.loader;
    if (!loader)
        loader = [packages = std::move(options.packages)](const std::filesystem::path& folder, const std::string& name) {
            return load(folder, name, packages);
        };
    auto wake = std::make_shared<Wake>();
    auto state = std::make_shared<thread::Poisonable<State>>();
    state->lock()->started = clock->now_ms();

    // A model loaded before (for an earlier worker or a probe) is kept alive
    // through this worker's load, so the load finds it in the cache. Never
    // waits for a load under way elsewhere.
    SharedModel extra;
    if (SESSION().mutex.try_lock()) {
        extra = SESSION().model.lock();
        SESSION().mutex.unlock();
    }

    Result<std::thread> thread = thread::spawn(
        "omba-mirel", [wake, state, clock, loader = std::move(loader), dir, id, extra = std::move(extra)]() mutable {
            ReceiverGuard guard{wake};
            Result<SharedModel> loaded = loader(dir, id);
            extra.reset();
            {
                auto locked = state->lock();
                locked->started.reset();
                if (!loaded.ok()) {
                    locked->error = loaded.error().message;
                    return;
                }
            }
            const SharedModel model = std::move(*loaded);
            while (wake->receive()) {
                Job job;
                {
                    auto locked = state->lock();
                    if (!locked->job)
                        continue;
                    job = std::move(*locked->job);
                    locked->job.reset();
                    locked->started = clock->now_ms();
                }
                const int64_t began = clock->now_ms();
                Result<engine::Judgment> result = run(model, job);
                const int64_t took = clock->now_ms() - began;
                auto locked = state->lock();
                locked->finish(job.key, std::move(result), took > 0 ? uint64_t(took) : 0);
                if (locked->error)
                    return;
            }
        });
    if (!thread.ok())
        return Error(std::string(kModelErrorText));
    thread->detach();
    return std::make_unique<Worker>(std::move(wake), std::move(state), std::move(clock));
}

Worker::~Worker() {
    reset();
    m_wake->close_sender();
}

bool Worker::overran(const State& state) const {
    return state.started && m_clock->now_ms() - *state.started > kOverrunMs;
}

Result<std::optional<engine::Judgment>> Worker::observe(const engine::JudgeRequest& request, bool fresh) {
    auto state = m_state->lock();
    if (state.poisoned())
        return model_error();
    if (state->error)
        return Error(*state->error);
    if (overran(*state))
        return model_error();
    if (fresh) {
        std::string text = context(request);
        if (!text.empty()) {
            state->job = Job{std::move(text), request.context.intention, state->generation};
            if (m_wake->send() == Wake::Sent::Closed) {
                state->error = std::string(kModelErrorText);
                return model_error();
            }
        }
    }
    if (state->rejected) {
        std::string text = std::move(*state->rejected);
        state->rejected.reset();
        return Error(std::move(text), ModelError::Input);
    }
    std::optional<engine::Judgment> taken = std::move(state->finished);
    state->finished.reset();
    return taken;
}

bool Worker::finished() {
    auto state = m_state->lock();
    return !state.poisoned() && state->finished.has_value();
}

void Worker::reset() {
    auto state = m_state->lock();
    if (state.poisoned())
        return;
    ++state->generation;
    state->job.reset();
    state->finished.reset();
    state->rejected.reset();
}

judge::WorkerStats Worker::stats() {
    auto state = m_state->lock();
    if (state.poisoned())
        return {};
    return judge::WorkerStats{state->checks, state->last_ms};
}

bool Worker::failed() {
    auto state = m_state->lock();
    return state.poisoned() || state->error.has_value() || overran(*state);
}

} // namespace worker

Status check(const std::filesystem::path& dir, const std::string& id, const CheckOptions& options) {
    SharedModel model = OMBA_TRY(load(dir, id, options.packages));
    {
        auto held = model->lock();
        if (held.poisoned())
            return model_error();
        OMBA_TRY(held->score("A weather forecast", "Avoid sports betting."));
    }
    if (model.use_count() > 1)
        return ok();
    {
        auto slot = PREVIEW().lock();
        if (!slot.poisoned())
            *slot = model;
    }
    std::function<void(std::chrono::milliseconds)> sleep = options.sleep;
    if (!sleep)
        sleep = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
    std::weak_ptr<LockedModel> kept = model;
    Result<std::thread> expiry = thread::spawn("omba-preview-expiry", [kept, sleep = std::move(sleep)] {
        sleep(kPreviewKeep);
        SharedModel ours = kept.lock();
        auto slot = PREVIEW().lock();
        if (!slot.poisoned() && ours && *slot == ours)
            slot->reset();
    });
    if (!expiry.ok()) {
        auto slot = PREVIEW().lock();
        if (!slot.poisoned())
            slot->reset();
        return ok();
    }
    expiry->detach();
    return ok();
}

const TextModels& TextModels::built_in() {
    static const TextModels models{
        [](const std::filesystem::path& dir, const std::string& id) -> Result<std::unique_ptr<Worker>> {
            std::unique_ptr<worker::Worker> started = OMBA_TRY(worker::Worker::start(dir, id));
            return std::unique_ptr<Worker>(std::move(started));
        },
        [](const std::filesystem::path& dir, const std::string& id) -> Status { return mirel::check(dir, id); },
    };
    return models;
}

} // namespace omba::mirel
