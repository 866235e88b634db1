#pragma once

// The menu-bar tray item as state: its menu of text items and separators,
// its tooltip and icon. The program changes texts and enabled states; a
// click on an item reaches the menu handler on the event-loop thread.

#include "app/shell/app_context.h"
#include "app/shell/event_loop.h"
#include "base/result.h"
#include "base/thread/thread.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::shell {

struct MenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;   ///< empty for a separator
    std::string text; ///< empty for a separator
    bool enabled = false;

    static MenuEntry item(std::string id, std::string text, bool enabled) {
        return MenuEntry{Kind::Item, std::move(id), std::move(text), enabled};
    }
    static MenuEntry separator() { return MenuEntry{Kind::Separator, {}, {}, false}; }

    bool operator==(const MenuEntry&) const = default;
};

struct TrayItem {
    std::string id = "main";
    std::vector<MenuEntry> menu;
    bool menu_on_left_click = true;
    std::string tooltip;
    std::optional<std::string> title; ///< none: no text beside the icon
    RgbaImage icon;
    bool icon_as_template = false;
};

/// Called on the event-loop thread with the id of the chosen item.
using MenuEventHandler = std::function<void(const std::string& item_id)>;

class TrayStandin {
public:
    explicit TrayStandin(EventLoop& loop) : m_loop(loop) {}
    TrayStandin(const TrayStandin&) = delete;
    TrayStandin& operator=(const TrayStandin&) = delete;

    /// Registers the tray item for the life of the process. Fails with
    /// "the menu holds the id \"{}\" twice" or "the tray item is already
    /// installed".
    [[nodiscard]] Status install(TrayItem item, MenuEventHandler handler);

    /// Each fails with "no menu item \"{}\"" for an id that is not an item.
    [[nodiscard]] Status set_text(std::string_view id, std::string text);
    [[nodiscard]] Status set_enabled(std::string_view id, bool enabled);

    /// A copy of the tray item as it stands; none before `install`.
    std::optional<TrayItem> snapshot() const;

    /// Chooses an item as the person would. A disabled item delivers
    /// nothing: "menu item \"{}\" is disabled".
    [[nodiscard]] Status click(std::string_view id);

private:
    struct Installed {
        TrayItem item;
        MenuEventHandler handler;
    };
    template <class F> Status with_item(std::string_view id, F&& change);

    EventLoop& m_loop;                                 // where menu events are handled
    thread::Guarded<std::optional<Installed>> m_tray;  // none before install
};

} // namespace omba::shell
