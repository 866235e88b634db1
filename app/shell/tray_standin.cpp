#include "app/shell/tray_standin.h"

#include <fmt/format.h>

#include <set>

namespace omba::shell {
namespace {

MenuEntry* find_item(std::vector<MenuEntry>& menu, std::string_view id) {
    for (MenuEntry& entry : menu)
        if (entry.kind == MenuEntry::Kind::Item && entry.id == id)
            return &entry;
    return nullptr;
}

Error no_item(std::string_view id) {
    return Error(fmt::format("no menu item \"{}\"", id));
}

} // namespace

Status TrayStandin::install(TrayItem item, MenuEventHandler handler) {
    std::set<std::string_view> ids;
    for (const MenuEntry& entry : item.menu)
        if (entry.kind == MenuEntry::Kind::Item && !ids.insert(entry.id).second)
            return Error(fmt::format("the menu holds the id \"{}\" twice", entry.id));
    auto tray = m_tray.lock();
    if (tray->has_value())
        return Error("the tray item is already installed");
    tray->emplace(Installed{std::move(item), std::move(handler)});
    return ok();
}

template <class F> Status TrayStandin::with_item(std::string_view id, F&& change) {
    auto tray = m_tray.lock();
    if (!tray->has_value())
        return no_item(id);
    MenuEntry* entry = find_item((*tray)->item.menu, id);
    if (entry == nullptr)
        return no_item(id);
    change(*entry);
    return ok();
}

Status TrayStandin::set_text(std::string_view id, std::string text) {
    return with_item(id, [&](MenuEntry& entry) { entry.text = std::move(text); });
}

Status TrayStandin::set_enabled(std::string_view id, bool enabled) {
    return with_item(id, [&](MenuEntry& entry) { entry.enabled = enabled; });
}

std::optional<TrayItem> TrayStandin::snapshot() const {
    auto tray = m_tray.lock();
    if (!tray->has_value())
        return std::nullopt;
    return (*tray)->item;
}

Status TrayStandin::click(std::string_view id) {
    MenuEventHandler handler;
    {
        auto tray = m_tray.lock();
        MenuEntry* entry = tray->has_value() ? find_item((*tray)->item.menu, id) : nullptr;
        if (entry == nullptr)
            return no_item(id);
        if (!entry->enabled)
            return Error(fmt::format("menu item \"{}\" is disabled", id));
        handler = (*tray)->handler;
    }
    if (handler)
        m_loop.post([handler = std::move(handler), id = std::string(id)] { handler(id); });
    return ok();
}

} // namespace omba::shell
