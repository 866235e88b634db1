#include "duvire/local/local_judge.h"

namespace omba::local {

Result<std::unique_ptr<LocalJudge>> LocalJudge::load(const std::filesystem::path& folder, std::string_view model_id,
                                                     const ClassifierPins& pins, const mirel::TextModels& text) {
    Classifier classifier = OMBA_TRY(Classifier::load(folder, pins));
    std::unique_ptr<mirel::Worker> worker;
    if (model_id != kClassifierModelId)
        worker = OMBA_TRY(text.start(folder, std::string(model_id)));
    return std::make_unique<LocalJudge>(std::move(classifier), std::move(worker), std::string(model_id));
}

Result<judge::RoutedJudgment> LocalJudge::judge(const engine::JudgeRequest& request) {
    if (!m_worker) {
        engine::Judgment image = OMBA_TRY(m_classifier.judge(request.frames));
        return judge::RoutedJudgment{std::move(image), "image"};
    }
    return judge_with_text(request);
}

Result<judge::RoutedJudgment> LocalJudge::judge_with_text(const engine::JudgeRequest& request) {
    const std::optional<engine::ChangeFlags>& flags = request.context.changes;
    // A new focus, new text or typing asks the text model anew; without flags
    // every request is new.
    const bool fresh = !flags || flags->fingerprint_changed || flags->text_changed || flags->typed;
    // The screen is looked at again only when the focus or the screen changed.
    const bool look = !flags || flags->fingerprint_changed || flags->frames_changed;
    engine::Judgment image;
    if (look)
        image = OMBA_TRY(m_classifier.judge(request.frames));
    if (image.action == engine::JudgeAction::Cover) {
        // The cover goes up at once; what the text model was about to say
        // about the old screen no longer matters.
        m_worker->reset();
        return judge::RoutedJudgment{std::move(image), "image"};
    }
    std::optional<engine::Judgment> text = OMBA_TRY(m_worker->observe(request, fresh));
    if (!text)
        return judge::RoutedJudgment{std::move(image), look ? "image" : "checking text"};
    const char* route = look ? "image + text" : "text";
    if (engine::action_level(text->action) < engine::action_level(image.action))
        return judge::RoutedJudgment{std::move(image), route};
    return judge::RoutedJudgment{std::move(*text), route};
}

judge::OnDeviceLoader on_device_loader() {
    return [](const std::filesystem::path& models,
              std::string_view model_id) -> Result<std::unique_ptr<judge::OnDeviceJudge>> {
        std::unique_ptr<LocalJudge> loaded = OMBA_TRY(LocalJudge::load(models, model_id));
        return std::unique_ptr<judge::OnDeviceJudge>(std::move(loaded));
    };
}

} // namespace omba::local
