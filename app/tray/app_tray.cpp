#include "app/tray/app_tray.h"

namespace omba::tray {

namespace {

constexpr std::string_view kMainWindow = "main";

class ShellTray final : public TrayShell {
public:
    ShellTray(shell::ShellRuntime& runtime, shell::AppHandle app) : m_runtime(runtime), m_app(std::move(app)) {}

    // Every shell error below is ignored: the next refresh or click tries again.
    void show_main_window() override {
        (void)m_runtime.windows().show(kMainWindow);
        (void)m_runtime.windows().unminimize(kMainWindow);
        (void)m_runtime.windows().focus(kMainWindow);
    }
    void emit(std::string_view event, json::Value payload) override { m_app.emit(event, payload); }
    void exit(int code) override { m_runtime.exit(code); }
    void menu_changed(const TrayMenu& menu) override {
        for (const MenuEntry& entry : menu.entries) {
            if (entry.separator)
                continue;
            (void)m_runtime.tray().set_text(entry.id, entry.text);
            (void)m_runtime.tray().set_enabled(entry.id, entry.enabled);
        }
    }

private:
    shell::ShellRuntime& m_runtime; // outlives the tray
    shell::AppHandle m_app;         // the events' way out
};

class TrayRefresh final : public shell::TrayHook {
public:
    explicit TrayRefresh(std::shared_ptr<Tray> tray) : m_tray(std::move(tray)) {}
    void refresh(const shell::AppHandle&) override { m_tray->refresh(); }

private:
    std::shared_ptr<Tray> m_tray; // never changes
};

} // namespace

shell::TrayItem tray_item(const TrayMenu& menu, shell::RgbaImage icon) {
    shell::TrayItem item;
    item.id = menu.tray_id;
    for (const MenuEntry& entry : menu.entries)
        item.menu.push_back(entry.separator ? shell::MenuEntry::separator()
                                            : shell::MenuEntry::item(entry.id, entry.text, entry.enabled));
    item.menu_on_left_click = true;
    item.tooltip = menu.tooltip;
    item.title = std::nullopt;
    item.icon = std::move(icon);
    item.icon_as_template = false;
    return item;
}

std::shared_ptr<TrayShell> shell_over(shell::ShellRuntime& runtime, shell::AppHandle app) {
    return std::make_shared<ShellTray>(runtime, std::move(app));
}

Result<std::shared_ptr<Tray>> install(shell::ShellRuntime& runtime, const shell::AppHandle& app,
                                      shell::RgbaImage icon, TrayOptions options) {
    std::shared_ptr<Tray> tray = Tray::create(shell_over(runtime, app), std::move(options));
    // The handler holds the tray weakly: the hook is what keeps it.
    std::weak_ptr<Tray> chosen = tray;
    OMBA_TRY(runtime.tray().install(tray_item(TrayMenu::initial(), std::move(icon)), [chosen](const std::string& id) {
        if (std::shared_ptr<Tray> held = chosen.lock())
            held->handle_menu_event(id);
    }));
    app.set_tray(std::make_shared<TrayRefresh>(tray));
    tray->install();
    return tray;
}

} // namespace omba::tray
