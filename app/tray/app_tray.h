#pragma once

// The tray on the running application: its events go out through the
// application handle, and the handle's tray hook refreshes it.

#include <functional>
#include <memory>

#include "app/shell/app_handle.h"
#include "app/tray/tray.h"

namespace omba::tray {

/// What the shell's window and tray item do for the tray. An empty one does
/// nothing.
struct ShellControls {
    /// Shows, un-minimises and focuses the window "main".
    std::function<void()> show_main_window;
    /// Ends the event loop with the code.
    std::function<void(int code)> exit;
    /// The menu changed: the tray item shows `Tray::menu` again.
    std::function<void()> menu_changed;
};

/// The tray's shell over the application: events through `app.emit`, the
/// rest through `controls`.
std::shared_ptr<TrayShell> app_shell(shell::AppHandle app, ShellControls controls);

/// Installs the tray as the application's tray hook, so `shell::tray::refresh`
/// refreshes it from any thread. The hook holds the tray until
/// `app.set_tray(nullptr)`.
void register_with(const shell::AppHandle& app, std::shared_ptr<Tray> tray);

} // namespace omba::tray
