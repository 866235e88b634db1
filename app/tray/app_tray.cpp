#include "app/tray/app_tray.h"

namespace omba::tray {

namespace {

class AppShell final : public TrayShell {
public:
    AppShell(shell::AppHandle app, ShellControls controls) : m_app(std::move(app)), m_controls(std::move(controls)) {}

    void show_main_window() override {
        if (m_controls.show_main_window)
            m_controls.show_main_window();
    }
    void emit(std::string_view event, json::Value payload) override { m_app.emit(event, payload); }
    void exit(int code) override {
        if (m_controls.exit)
            m_controls.exit(code);
    }
    void menu_changed() override {
        if (m_controls.menu_changed)
            m_controls.menu_changed();
    }

private:
    shell::AppHandle m_app;   // the events' way out
    ShellControls m_controls; // never changes
};

class TrayRefresh final : public shell::TrayHook {
public:
    explicit TrayRefresh(std::shared_ptr<Tray> tray) : m_tray(std::move(tray)) {}
    void refresh(const shell::AppHandle&) override { m_tray->refresh(); }

private:
    std::shared_ptr<Tray> m_tray; // never changes
};

} // namespace

std::shared_ptr<TrayShell> app_shell(shell::AppHandle app, ShellControls controls) {
    return std::make_shared<AppShell>(std::move(app), std::move(controls));
}

void register_with(const shell::AppHandle& app, std::shared_ptr<Tray> tray) {
    app.set_tray(std::make_shared<TrayRefresh>(std::move(tray)));
}

} // namespace omba::tray
