#pragma once

// The settings, seat, password and judging-test commands, and the
// installation of the on-device models.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/app_handle.h"
#include "base/json/json.h"
#include "base/result.h"
#include "duvire/config/duvire_config.h"
#include "duvire/mirel/assets.h"

namespace omba::commands {

inline constexpr std::string_view kInstallRunning = "A model download is already running.";
inline constexpr std::string_view kPortalProfileFirst = "Choose on-device protection in your Portal profile first.";
inline constexpr std::string_view kUnsupportedModel = "Choose a supported model.";

/// What an installation does on the Duvire folder; the real downloads and
/// checks by default, scripted in tests.
struct ModelInstaller {
    std::function<Status(const std::filesystem::path& dir)> classifier_check;
    std::function<Status(const std::filesystem::path& dir)> classifier_install;
    std::function<bool(std::string_view id)> text_supported;
    std::function<Status(const std::filesystem::path& dir, std::string_view id, mirel::assets::ProgressSink& sink)>
        text_install;
    std::function<Status(const std::filesystem::path& dir, const std::string& id)> text_check;

    static ModelInstaller built_in();
};

/// The installation body of `install_local_model`: at most one runs at a
/// time (a second call is refused at once), and one that ends by an
/// exception leaves the next free to start.
[[nodiscard]] Status install_local_model(const ModelInstaller& installer, const shell::AppHandle& app,
                                         std::optional<std::string> model);

/// Hands the built-in installation to the bridge's `install_local_model`;
/// the start-up calls it once.
void use_model_installer();

/// {"ok": true} or {"ok": false, "error"}: the person's language model,
/// reached with the stored key only where that key was meant to go.
[[nodiscard]] Result<json::Value> byok_test(config::ByokConfig given);

/// What the judges are sent for a fixed sample screen.
[[nodiscard]] Result<std::string> judge_prompt_preview();

/// True for the settings password; wrong answers count as tries of the
/// gate, whose lockout text is the answer while it lasts.
[[nodiscard]] Result<bool> duvire_password_verify(const std::string& password);

} // namespace omba::commands
