#pragma once

// The on-device judge: the image classifier on the screen captures and, when
// a text decision model is selected, the text worker on the screen text
// beside it. The stricter of the two answers wins.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "duvire/judge/on_device.h"
#include "duvire/local/classifier.h"
#include "duvire/mirel/worker.h"

namespace omba::local {

class LocalJudge final : public judge::OnDeviceJudge {
public:
    /// Loads the classifier from `folder` and, for a model id other than the
    /// classifier's, starts the text worker of that package; the first
    /// failure is the load error.
    [[nodiscard]] static Result<std::unique_ptr<LocalJudge>>
    load(const std::filesystem::path& folder, std::string_view model_id,
         const ClassifierPins& pins = ClassifierPins::built_in(),
         const mirel::TextModels& text = mirel::TextModels::built_in());

    /// Never waits for the text model: its answer is collected when ready.
    [[nodiscard]] Result<judge::RoutedJudgment> judge(const engine::JudgeRequest& request) override;
    const std::string& model_id() const override { return m_model_id; }
    judge::TextWorker* text_worker() override { return m_worker.get(); }

    LocalJudge(Classifier classifier, std::unique_ptr<mirel::Worker> worker, std::string model_id)
        : m_classifier(std::move(classifier)), m_worker(std::move(worker)), m_model_id(std::move(model_id)) {}

private:
    Result<judge::RoutedJudgment> judge_with_text(const engine::JudgeRequest& request);

    Classifier m_classifier;                 // its runs may overlap; the runtime allows it
    std::unique_ptr<mirel::Worker> m_worker; // none when the classifier judges alone; guards itself
    std::string m_model_id;
};

/// The loader the judge chain is given: `LocalJudge::load` with the
/// program's own pins and text model.
judge::OnDeviceLoader on_device_loader();

} // namespace omba::local
