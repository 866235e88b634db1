#pragma once

// The constant record the desktop shell starts from: fixed when the program
// is built, assembled once at start-up, read-only afterwards.

#include "app/shell/asset_store.h"
#include "app/shell/content_security_policy.h"
#include "app/shell/embedded_front_end.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::shell {

struct LogicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const LogicalSize&) const = default;
};

/// Every setting of the one window, the shell's defaults included, since the
/// window's behaviour depends on all of them.
struct WindowSettings {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "Omba Duvire";
    LogicalSize inner_size{1024, 720};
    std::optional<LogicalSize> min_inner_size = LogicalSize{380, 600};
    std::optional<LogicalSize> max_inner_size;
    bool centered = false; ///< no position given either: the system places the window
    bool create_at_start = true;
    bool visible = false; ///< created hidden; start-up shows it only while setup is incomplete
    bool focused = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true; ///< closing only hides it
    bool decorations = true;
    bool shadow = true;
    bool title_hidden = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool accept_first_mouse = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_and_drop = true;
    bool zoom_hotkeys = false;
    bool incognito = false;
    bool browser_extensions = false;
    bool scripts_enabled = true;
    bool link_preview = true;

    bool operator==(const WindowSettings&) const = default;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    /// "major.minor.patch", each a decimal number without leading zeros.
    [[nodiscard]] static Result<SemanticVersion> parse(std::string_view text);
    std::string to_text() const;

    bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct ShellConfig {
    std::string product_name = "Omba Duvire";
    std::string version = "1.0.3";
    std::string identifier = "com.omba.duvire";
    std::string dev_url = "http://127.0.0.1:5173/";
    std::string front_end_dist = "../dist";
    std::vector<WindowSettings> windows;
    std::string content_security_policy;
    std::vector<std::string> icons;
};

/// An image as rows of RGBA pixels.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
};

/// Where an invocation came from: only the application's own content may
/// use shell operations.
enum class InvokeContext { Local, Remote };

/// One shell operation the page may invoke, and from where.
struct AllowedOperation {
    std::string operation;              ///< "area:name"
    std::vector<std::string> windows;   ///< window label patterns ("*" matches any run)
    InvokeContext context = InvokeContext::Local;
};

/// The one capability, resolved: a table keyed by operation name.
struct ResolvedCapability {
    std::vector<AllowedOperation> allowed; ///< sorted by operation

    const AllowedOperation* find(std::string_view operation) const;
    /// Success when `operation` is allowed from `window` in `context`;
    /// otherwise the refusal names the operation.
    [[nodiscard]] Status check(std::string_view operation, std::string_view window, InvokeContext context) const;
};

/// The shell operations granted to the page: listening to event channels
/// and the read-only queries of window state. Nothing that moves, resizes,
/// shows, hides, styles or closes a window, and no tray, menu or emit.
std::vector<std::string> granted_operations();

/// Whether a window label pattern ("*" for any run of characters) matches.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

struct AppContext {
    ShellConfig config;
    AssetStore assets;
    RgbaImage default_window_icon;
    PackageInfo package;
    ResolvedCapability capability;

    const WindowSettings& main_window() const { return config.windows.front(); }
    ContentSecurityPolicy policy() const { return ContentSecurityPolicy::parse(config.content_security_policy); }
};

/// The page's policy with `household_origin` (an "https://host[:port]"
/// origin) and its secure-WebSocket twin as the only other places the page
/// may connect to.
[[nodiscard]] Result<std::string> page_policy(std::string_view household_origin);

/// The household backend's origin this program was built for.
std::string_view built_household_origin();

/// Assembles the context from the generated front end; fails when one of
/// the fixed values does not parse (the caller ends start-up).
[[nodiscard]] Result<AppContext> build_app_context(const EmbeddedFrontEnd& front_end,
                                                   std::string_view household_origin = built_household_origin());

} // namespace omba::shell
