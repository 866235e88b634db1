#pragma once

// The tray's menu as data: what the shell's tray item shows. The tray
// computes it; the shell only displays it and reports which item was chosen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::tray {

namespace item {
inline constexpr std::string_view status = "status";
inline constexpr std::string_view judge = "judge";
inline constexpr std::string_view garden = "garden";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view pause15 = "pause15";
inline constexpr std::string_view pause60 = "pause60";
inline constexpr std::string_view resume = "resume";
inline constexpr std::string_view sync = "sync";
inline constexpr std::string_view quit = "quit";
} // namespace item

/// One entry: a text item, or a separator (empty id and text, not enabled).
struct MenuEntry {
    std::string id;
    std::string text;
    bool enabled = false;
    bool separator = false;

    bool operator==(const MenuEntry&) const = default;
};

struct TrayMenu {
    /// The tray item's identifier with the shell.
    std::string tray_id = "main";
    std::string tooltip = "Omba Duvire";
    std::vector<MenuEntry> entries;

    /// The menu as it is created: every text and enabled state before the first refresh.
    static TrayMenu initial();

    /// The entry with `id`; none for an unknown id or a separator.
    MenuEntry* find(std::string_view id);
    const MenuEntry* find(std::string_view id) const;

    bool operator==(const TrayMenu&) const = default;
};

/// What a refresh sets: the three status lines and the enabled states.
struct MenuReading {
    std::string status;
    std::string judge;
    std::string garden;
    bool pause15 = false;
    bool pause60 = false;
    bool resume = false;
    bool sync = false;
    bool quit = false;

    bool operator==(const MenuReading&) const = default;
    /// Writes the reading into the menu's entries.
    void apply_to(TrayMenu& menu) const;
};

} // namespace omba::tray
