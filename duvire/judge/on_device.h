#pragma once

// The on-device judge as the judge chain and the monitor see it: the image
// classifier, and beside it, for the text models, the on-device text worker.
// The chain owns one for as long as it lives; dropping it resets and releases
// its worker. Calls may come from several threads at once (the monitor and
// command handlers share the chain); an implementation guards its own state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/judge.h"

namespace omba::judge {

/// What the on-device text worker has done since it started.
struct WorkerStats {
    uint64_t checks = 0;            ///< text checks finished
    std::optional<uint64_t> last_ms; ///< duration of the last one; none before the first

    bool operator==(const WorkerStats&) const = default;
};

/// The on-device text worker: judges screen text on a thread of its own.
class TextWorker {
public:
    virtual ~TextWorker() = default;

    /// Forgets the pending job and the waiting judgment; a job under way
    /// finishes and its judgment is dropped.
    virtual void reset() = 0;
    /// A judgment waits to be collected.
    virtual bool finished() = 0;
    virtual WorkerStats stats() = 0;
    /// The worker cannot judge (for good, or while a load or job overruns).
    virtual bool failed() = 0;
};

/// A judgment and the road it took: "image", "image + text", "text" or
/// "checking text".
struct RoutedJudgment {
    engine::Judgment judgment;
    std::string route;
};

/// The on-device judge of one selected model.
class OnDeviceJudge {
public:
    virtual ~OnDeviceJudge() = default;

    /// The judgment with its route, or the person-facing error text.
    [[nodiscard]] virtual Result<RoutedJudgment> judge(const engine::JudgeRequest& request) = 0;
    /// The selected model id ("zureduzirad-ed-a1", "mirel-1.5-0.8b", ...).
    virtual const std::string& model_id() const = 0;
    /// The text worker; null when the image classifier judges alone. Owned by
    /// this judge and valid as long as it lives.
    virtual TextWorker* text_worker() = 0;
};

/// Loads the on-device judge for the folder that holds the model files and a
/// model id; the load error's text when it cannot.
using OnDeviceLoader = std::function<Result<std::unique_ptr<OnDeviceJudge>>(const std::filesystem::path& models,
                                                                            std::string_view model_id)>;

} // namespace omba::judge
