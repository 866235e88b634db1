#pragma once

// The task arrangement of `install_local_model`: the installation itself
// (downloads and checks) runs on the pool for blocking work, so the command
// holds no worker while it waits.

#include <functional>
#include <optional>
#include <string>

#include "app/shell/app_handle.h"
#include "base/result.h"

namespace omba::commands {

/// The installation of an on-device model: the application (for progress
/// events) and the model id, none for the configured one.
using InstallBody = std::function<Status(const shell::AppHandle& app, std::optional<std::string> model)>;

/// The answer when the installation ended without a result.
inline constexpr std::string_view kModelSetupFailed = "Could not finish model setup.";

/// Installs the body the command runs; none puts back the stand-in, which
/// refuses with a clear text. Safe from any thread; a running installation
/// finishes on the body it started with.
void set_install_body(InstallBody body);

} // namespace omba::commands
