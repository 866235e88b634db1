// The simulated desktop: screens, windows, the application, running
// applications and the log.

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/text/chars.h"
#include "native/sim/state_internal.h"

namespace omba::native {

namespace sim {

using detail::state;

namespace {

// Glyphs are half as wide as the font is tall, lines 1.2 times as tall:
// plain enough for a test to predict every height.
class SimMetrics final : public TextMetrics {
public:
    double line_height(const Font& font) const override { return font.points * 1.2; }
    double text_width(std::string_view text, const Font& font) const override {
        return static_cast<double>(text::count_chars(text)) * font.points * 0.5;
    }
    double wrapped_height(std::string_view text, const Font& font, double width) const override {
        const double per_line = std::max(1.0, std::floor(width / (font.points * 0.5)));
        double lines = 0;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = text.find('\n', start);
            const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
            lines += std::max(1.0, std::ceil(static_cast<double>(text::count_chars(part)) / per_line));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        return lines * line_height(font);
    }
};

Screen default_screen() {
    return {{0, 0, 1440, 900}, {0, 0, 1440, 875}};
}

void post_to_main(const std::vector<std::function<void()>>& handlers) {
    for (const auto& handler : handlers)
        platform::dispatch_main(handler);
}

} // namespace

void reset() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.screens = {default_screen()};
        s.apps.clear();
        s.own_bundle_id = "com.omba.duvire";
        s.own_name = "Omba";
        s.trees.clear();
        s.enhanced.clear();
        s.tap_creation_fails = false;
        Display display;
        display.id = 1;
        display.width = 1440;
        display.height = 900;
        s.displays = {display};
        s.os_major = 14;
        s.window_list_fails = false;
        s.shareable_fails = false;
        s.shareable_fetches = 0;
        s.log.clear();
        s.grant_on_prompt = true;
        s.ax_prompts = 0;
        s.screen_prompts = 0;
    }
    s.has_application = true;
    s.ax_trusted = true;
    s.screen_trusted = true;
    s.secure_input = false;
    s.frontmost = 0;
    reconfigure_displays();
}

void set_screens(std::vector<Screen> screens, bool notify) {
    auto& s = state();
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(s.mutex);
        s.screens = std::move(screens);
        if (notify)
            handlers = s.screen_handlers;
    }
    post_to_main(handlers);
}

std::vector<Screen> screens() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.screens;
}

void change_active_space() {
    auto& s = state();
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(s.mutex);
        handlers = s.screen_handlers;
    }
    post_to_main(handlers);
}

std::vector<Window> windows() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<Window> out;
    for (const auto& [id, window] : s.windows)
        out.push_back(window);
    return out;
}

bool press_button(std::uint64_t window, ButtonRole role) {
    auto& s = state();
    std::function<void(const std::string&)> target;
    std::string action;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(window);
        if (it == s.windows.end())
            return false;
        const Button* button = it->second.desc.button(role);
        if (button == nullptr || !button->enabled || !s.button_target)
            return false;
        target = s.button_target;
        action = button->action;
    }
    platform::dispatch_main([target = std::move(target), action = std::move(action)] { target(action); });
    return true;
}

unsigned long presentation_options() {
    return state().presentation_options.load();
}
bool application_active() {
    return state().active.load();
}
void set_has_application(bool has) {
    state().has_application = has;
}

void bring_other_app_forward() {
    auto& s = state();
    s.active = false;
    s.presentation_options = 0;
    std::lock_guard lock(s.mutex);
    for (auto& [id, window] : s.windows) {
        window.key = false;
        window.front_order = 0;
    }
}

void set_apps(std::vector<App> apps) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.apps = std::move(apps);
}

std::vector<App> apps() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.apps;
}

void set_frontmost(std::int32_t pid) {
    state().frontmost = pid;
}
void set_own_bundle_id(std::optional<std::string> bundle_id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.own_bundle_id = std::move(bundle_id);
}
void set_own_name(std::string name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.own_name = std::move(name);
}

std::vector<std::string> log_lines() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.log;
}

void clear_log() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
}

} // namespace sim

namespace platform {

using sim::detail::state;

std::vector<Screen> screens() {
    std::vector<Screen> out;
    for (const sim::Screen& screen : sim::screens())
        out.push_back({screen.frame, screen.visible});
    return out;
}

std::optional<int> main_screen() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.screens.empty())
        return std::nullopt;
    return 0;
}

void observe_screen_changes(std::function<void()> handler) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.screen_handlers.push_back(std::move(handler));
}

const TextMetrics& text_metrics() {
    static const sim::SimMetrics metrics;
    return metrics;
}

WindowId show_window(WindowDesc desc) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const WindowId id = s.next_id++;
    s.windows[id] = {id, std::move(desc), false, ++s.front_counter};
    return id;
}

void order_front(WindowId window) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.windows.find(window); it != s.windows.end())
        it->second.front_order = ++s.front_counter;
}

void make_key(WindowId window) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [id, w] : s.windows)
        w.key = id == window;
}

bool is_key(WindowId window) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    return it != s.windows.end() && it->second.key;
}

void resign_key(WindowId window) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.windows.find(window); it != s.windows.end())
        it->second.key = false;
}

void close_window(WindowId window) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.windows.erase(window);
}

void set_label_text(WindowId window, LabelRole role, std::string text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end())
        return;
    for (Label& label : it->second.desc.labels)
        if (label.role == role)
            label.text = text;
}

void set_button_enabled(WindowId window, ButtonRole role, bool enabled) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end())
        return;
    for (Button& button : it->second.desc.buttons)
        if (button.role == role)
            button.enabled = enabled;
}

void set_button_target(std::function<void(const std::string& action)> target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.button_target = std::move(target);
}

bool has_application() {
    return state().has_application.load();
}
unsigned long presentation_options() {
    return state().presentation_options.load();
}
void set_presentation_options(unsigned long options) {
    state().presentation_options = options;
}
bool application_active() {
    return state().active.load();
}
void activate_ignoring_other_apps() {
    state().active = true;
}
void deactivate() {
    state().active = false;
}

std::vector<RunningApp> running_apps() {
    std::vector<RunningApp> out;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    out.push_back({own_pid(), s.own_name, s.own_bundle_id, ActivationPolicy::Regular});
    for (const sim::App& app : s.apps)
        out.push_back({app.pid, app.name, app.bundle_id, static_cast<ActivationPolicy>(app.policy)});
    return out;
}

void hide_app(std::int32_t pid) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (sim::App& app : s.apps)
        if (app.pid == pid)
            app.hidden = true;
}

std::int32_t own_pid() {
    return static_cast<std::int32_t>(::getpid());
}

std::optional<std::string> own_bundle_id() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.own_bundle_id;
}

void log_line(std::string_view message) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.log.push_back("com.omba.duvire overlay default: " + std::string(message));
}

} // namespace platform
} // namespace omba::native
