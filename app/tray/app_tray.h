#pragma once

// The tray on the running shell: its menu in the shell's tray item, its
// events through the application handle, the window and the exit through
// the shell, and the handle's tray hook refreshing it.

#include <memory>

#include "app/shell/app_context.h"
#include "app/shell/app_handle.h"
#include "app/shell/shell_runtime.h"
#include "app/tray/tray.h"

namespace omba::tray {

/// The shell's tray item for a menu: identifier, entries, tooltip, `icon`
/// as a colour image, the menu also on a left click, no title.
shell::TrayItem tray_item(const TrayMenu& menu, shell::RgbaImage icon);

/// The tray's shell over the running one. `runtime` outlives the tray.
std::shared_ptr<TrayShell> shell_over(shell::ShellRuntime& runtime, shell::AppHandle app);

/// Installs the tray item at the menu's creation texts with `handle_menu_event`
/// as its menu handler, makes the tray the application's tray hook, then
/// fills and refreshes it and starts "omba-tray". Fails with the shell's
/// error from installing the tray item. The hook holds the tray until
/// `app.set_tray(nullptr)`.
[[nodiscard]] Result<std::shared_ptr<Tray>> install(shell::ShellRuntime& runtime, const shell::AppHandle& app,
                                                    shell::RgbaImage icon, TrayOptions options = {});

} // namespace omba::tray
