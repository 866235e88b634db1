#include "app/tray/menu.h"

namespace omba::tray {

namespace {

MenuEntry text_item(std::string_view id, std::string_view text, bool enabled) {
    return MenuEntry{std::string(id), std::string(text), enabled, false};
}

MenuEntry separator() {
    return MenuEntry{"", "", false, true};
}

} // namespace

TrayMenu TrayMenu::initial() {
    TrayMenu menu;
    menu.entries = {
        text_item(item::status, "Starting\u2026", false),
        text_item(item::judge, "Judge: \u2014", false),
        text_item(item::garden, "Not connected to a household", false),
        separator(),
        text_item(item::open, "Open Omba Duvire", true),
        text_item(item::settings, "Settings\u2026", true),
        separator(),
        text_item(item::pause15, "Pause for 15 minutes", true),
        text_item(item::pause60, "Pause for 1 hour", true),
        text_item(item::resume, "Resume monitoring", false),
        text_item(item::sync, "Check for updates now", false),
        separator(),
        text_item(item::quit, "Quit Omba Duvire", true),
    };
    return menu;
}

MenuEntry* TrayMenu::find(std::string_view id) {
    for (MenuEntry& entry : entries)
        if (!entry.separator && entry.id == id)
            return &entry;
    return nullptr;
}

const MenuEntry* TrayMenu::find(std::string_view id) const {
    return const_cast<TrayMenu*>(this)->find(id);
}

void MenuReading::apply_to(TrayMenu& menu) const {
    const auto set_text = [&](std::string_view id, const std::string& text) {
        if (MenuEntry* entry = menu.find(id))
            entry->text = text;
    };
    const auto set_enabled = [&](std::string_view id, bool enabled) {
        if (MenuEntry* entry = menu.find(id))
            entry->enabled = enabled;
    };
    set_text(item::status, status);
    set_text(item::judge, judge);
    set_text(item::garden, garden);
    set_enabled(item::pause15, pause15);
    set_enabled(item::pause60, pause60);
    set_enabled(item::resume, resume);
    set_enabled(item::sync, sync);
    set_enabled(item::quit, quit);
}

} // namespace omba::tray
