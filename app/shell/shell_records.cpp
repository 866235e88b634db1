#include "app/shell/shell_records.h"

namespace omba::shell {

TrayView tray_view(const TrayItem& item) {
    TrayView view;
    view.id = item.id;
    view.tooltip = item.tooltip;
    view.title = item.title;
    view.menu_on_left_click = item.menu_on_left_click;
    view.icon_as_template = item.icon_as_template;
    view.icon_width = item.icon.width;
    view.icon_height = item.icon.height;
    for (const MenuEntry& entry : item.menu) {
        if (entry.kind == MenuEntry::Kind::Separator)
            view.menu.push_back(MenuEntryView{"separator", std::nullopt, std::nullopt, std::nullopt});
        else
            view.menu.push_back(MenuEntryView{"item", entry.id, entry.text, entry.enabled});
    }
    return view;
}

} // namespace omba::shell
