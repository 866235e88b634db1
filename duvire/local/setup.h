#pragma once

// The image classifier's start-up checks and its installation.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "duvire/local/classifier_pins.h"
#include "duvire/mirel/worker.h"

namespace omba::local {

/// Loads the classifier from `folder` (repairing it from the recovery copy)
/// and probes it.
[[nodiscard]] Status check(const std::filesystem::path& folder,
                           const ClassifierPins& pins = ClassifierPins::built_in());

/// `check`, then, for a model id other than the classifier's, the text
/// model's own check of that package. Used when settings change and by the
/// judging test.
[[nodiscard]] Status check_model(const std::filesystem::path& folder, const std::string& model_id,
                                 const ClassifierPins& pins = ClassifierPins::built_in(),
                                 const mirel::TextModels& text = mirel::TextModels::built_in());

/// Downloads the classifier from its pinned address (redirects followed to
/// https addresses only), verifies, builds and probes it, then stores it as
/// the recovery copy and, once that is stored, as the main file. Nothing in
/// `folder` changes until the bytes have passed every check.
[[nodiscard]] Status install(const std::filesystem::path& folder,
                             const ClassifierPins& pins = ClassifierPins::built_in());

} // namespace omba::local
