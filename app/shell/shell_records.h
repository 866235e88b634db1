#pragma once

// The JSON forms of the shell's state that cross the bridge: window state
// for the page's window queries and the test mode, and the tray item's menu
// for the test mode.

#include "app/shell/tray_standin.h"
#include "app/shell/window_model.h"
#include "base/json/record.h"

#include <optional>
#include <string>
#include <vector>

namespace omba::shell {

/// A menu entry as the test mode shows it: "item" with id, text and enabled
/// state, or "separator" alone.
struct MenuEntryView {
    std::string kind;
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
};

struct TrayView {
    std::string id;
    std::string tooltip;
    std::optional<std::string> title;
    bool menu_on_left_click = true;
    bool icon_as_template = false;
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
    std::vector<MenuEntryView> menu;
};

TrayView tray_view(const TrayItem& item);

} // namespace omba::shell

namespace omba::json {

template <> struct Record<shell::LogicalSize> {
    using R = shell::LogicalSize;
    static constexpr std::string_view name = "LogicalSize";
    static constexpr auto members = json::members(required("width", &R::width), required("height", &R::height));
};

template <> struct Record<shell::WindowState> {
    using R = shell::WindowState;
    static constexpr std::string_view name = "WindowState";
    static constexpr auto members = json::members(
        required("label", &R::label), required("title", &R::title), required("inner_size", &R::inner_size),
        optional("min_inner_size", &R::min_inner_size), required("visible", &R::visible),
        required("focused", &R::focused), required("minimized", &R::minimized), required("maximized", &R::maximized),
        required("fullscreen", &R::fullscreen), required("resizable", &R::resizable),
        required("decorated", &R::decorated));
};

template <> struct Record<shell::MenuEntryView> {
    using R = shell::MenuEntryView;
    static constexpr std::string_view name = "MenuEntryView";
    static constexpr auto members =
        json::members(required("kind", &R::kind), optional("id", &R::id, SkipIfNone),
                      optional("text", &R::text, SkipIfNone), optional("enabled", &R::enabled, SkipIfNone));
};

template <> struct Record<shell::TrayView> {
    using R = shell::TrayView;
    static constexpr std::string_view name = "TrayView";
    static constexpr auto members = json::members(
        required("id", &R::id), required("tooltip", &R::tooltip), optional("title", &R::title),
        required("menu_on_left_click", &R::menu_on_left_click), required("icon_as_template", &R::icon_as_template),
        required("icon_width", &R::icon_width), required("icon_height", &R::icon_height), required("menu", &R::menu));
};

} // namespace omba::json
