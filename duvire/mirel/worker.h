#pragma once

// The on-device text decision worker as the local judge sees it: it queues
// the newest screen for judging on its own thread and hands back a finished
// judgement when one is ready, so judging never waits for the text model.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "duvire/judge/on_device.h"
#include "engine/judge.h"

namespace omba::mirel {

/// Besides what the judge chain sees of it (its reset, whether a judgement
/// waits, its counts, whether it failed), the local judge hands it each
/// request.
class Worker : public judge::TextWorker {
public:
    /// Queues `request` when `fresh` (or when nothing is queued) and answers
    /// the judgement finished since the last call, none while it is still
    /// being worked on, or the worker's error.
    [[nodiscard]] virtual Result<std::optional<engine::Judgment>> observe(const engine::JudgeRequest& request,
                                                                          bool fresh) = 0;
};

/// How the text model is reached: starting a worker for a package, and the
/// one-shot load and probe of a package.
struct TextModels {
    std::function<Result<std::unique_ptr<Worker>>(const std::filesystem::path& dir, const std::string& id)> start;
    std::function<Status(const std::filesystem::path& dir, const std::string& id)> check;

    /// The program's own. FIXME: until the text model's inference and worker
    /// land, both answer the text model's one failure text.
    static const TextModels& built_in();
};

} // namespace omba::mirel
