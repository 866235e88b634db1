// The simulated desktop: screens, windows, the application, running
// applications, trust, accessibility trees, observers, key events and the log.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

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

void set_ax_trusted(bool trusted) {
    state().ax_trusted = trusted;
}
void set_screen_trusted(bool trusted) {
    state().screen_trusted = trusted;
}
void set_grant_on_prompt(bool grant) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.grant_on_prompt = grant;
}
int ax_prompts() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.ax_prompts;
}
int screen_prompts() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.screen_prompts;
}
void set_secure_input(bool on) {
    state().secure_input = on;
}

bool Tree::read(Id element, ElementAttributes& out) const {
    if (element >= m_nodes.size())
        return false;
    const Node& node = m_nodes[element];
    if (node.read_cost > 0)
        advance_uptime(node.read_cost);
    if (node.unreadable)
        return false;
    out.role = node.role;
    out.subrole = node.subrole;
    out.title = node.title;
    out.value = node.value;
    out.description = node.description;
    out.frame.reset();
    if (node.frame && node.frame->width > 0 && node.frame->height > 0)
        out.frame = node.frame;
    return true;
}

std::optional<std::string> Tree::web_address(Id element) const {
    if (element >= m_nodes.size())
        return std::nullopt;
    const Node& node = m_nodes[element];
    return node.url ? node.url : node.document;
}

bool Tree::children(Id element, bool visible_only, std::vector<Id>& out) const {
    out.clear();
    if (element >= m_nodes.size())
        return false;
    const Node& node = m_nodes[element];
    if (visible_only) {
        if (!node.visible_children)
            return false;
        out = *node.visible_children;
        return true;
    }
    if (node.children_unreadable)
        return false;
    out = node.children;
    return true;
}

bool Tree::is_element(Id element) const {
    return element < m_nodes.size() && !m_nodes[element].not_element;
}

void set_tree(std::int32_t pid, std::vector<Node> nodes, std::optional<ElementTree::Id> focused,
              std::optional<ElementTree::Id> main) {
    auto& s = state();
    auto tree = std::make_shared<const Tree>(std::move(nodes));
    std::lock_guard lock(s.mutex);
    s.trees[pid] = {std::move(tree), focused, main};
}

std::vector<std::int32_t> enhanced_pids() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.enhanced;
}

void post_notification(std::int32_t pid, const std::string& name) {
    auto& s = state();
    std::vector<std::pair<std::shared_ptr<platform::RunLoop>, std::function<void()>>> targets;
    {
        std::lock_guard lock(s.mutex);
        for (const auto& [id, observer] : s.observers) {
            if (observer.pid != pid)
                continue;
            if (std::find(observer.notifications.begin(), observer.notifications.end(), name) ==
                observer.notifications.end())
                continue;
            if (auto loop = observer.loop.lock())
                targets.emplace_back(std::move(loop), observer.callback);
        }
    }
    for (auto& [loop, callback] : targets)
        loop->perform(callback);
}

void flush_observer() {
    detail::flush_loops();
}

void post_key_event(std::string text) {
    auto& s = state();
    std::shared_ptr<platform::RunLoop> loop;
    std::function<void(platform::TapEvent, const std::string&)> callback;
    {
        std::lock_guard lock(s.mutex);
        if (!s.tap || !s.tap->enabled)
            return;
        loop = s.tap->loop.lock();
        callback = s.tap->callback;
    }
    if (loop)
        loop->perform([callback, text = std::move(text)] { callback(platform::TapEvent::KeyDown, text); });
}

void type_text(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const std::string_view one = text::first_chars(text.substr(offset), 1);
        post_key_event(std::string(one));
        offset += one.size();
    }
}

void disable_tap(bool by_timeout) {
    auto& s = state();
    std::shared_ptr<platform::RunLoop> loop;
    std::function<void(platform::TapEvent, const std::string&)> callback;
    {
        std::lock_guard lock(s.mutex);
        if (!s.tap)
            return;
        s.tap->enabled = false;
        loop = s.tap->loop.lock();
        callback = s.tap->callback;
    }
    const auto event = by_timeout ? platform::TapEvent::DisabledByTimeout : platform::TapEvent::DisabledByUserInput;
    if (loop)
        loop->perform([callback, event] { callback(event, std::string()); });
}

bool tap_enabled() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.tap && s.tap->enabled;
}
bool tap_exists() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.tap.has_value();
}
void set_tap_creation_fails(bool fails) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.tap_creation_fails = fails;
}

void flush_keys() {
    detail::flush_loops();
}

bool wait_for_tap() {
    // Generous: the tap thread only has to start on a busy machine.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        if (tap_enabled()) {
            detail::flush_loops();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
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

bool ax_trusted() {
    return state().ax_trusted.load();
}
bool screen_trusted() {
    return state().screen_trusted.load();
}

bool ax_request_prompt() {
    auto& s = state();
    if (s.ax_trusted.load())
        return true;
    std::lock_guard lock(s.mutex);
    ++s.ax_prompts;
    if (s.grant_on_prompt)
        s.ax_trusted = true;
    return s.ax_trusted.load();
}

bool screen_request_prompt() {
    auto& s = state();
    if (s.screen_trusted.load())
        return true;
    std::lock_guard lock(s.mutex);
    ++s.screen_prompts;
    if (s.grant_on_prompt)
        s.screen_trusted = true;
    return s.screen_trusted.load();
}

bool secure_input_active() {
    return state().secure_input.load();
}

std::int32_t frontmost_pid() {
    return state().frontmost.load();
}

std::optional<RunningApp> app(std::int32_t pid) {
    for (RunningApp& running : running_apps())
        if (running.pid == pid)
            return std::move(running);
    return std::nullopt;
}

std::optional<AppTree> app_tree(std::int32_t pid) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.trees.find(pid);
    if (it == s.trees.end())
        return std::nullopt;
    return AppTree{it->second.tree, it->second.focused, it->second.main};
}

void enhance_accessibility(std::int32_t pid) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.enhanced.push_back(pid);
}

void set_messaging_timeout(double) {}

std::optional<ObserverId> attach_observer(std::int32_t pid, const std::vector<std::string>& notifications,
                                          std::shared_ptr<RunLoop> loop, std::function<void()> callback) {
    if (!app(pid))
        return std::nullopt;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const ObserverId id = s.next_id++;
    s.observers[id] = {pid, notifications, loop, std::move(callback)};
    return id;
}

void detach_observer(ObserverId observer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.observers.erase(observer);
}

std::optional<TapId> create_key_tap(std::shared_ptr<RunLoop> loop,
                                    std::function<void(TapEvent, const std::string&)> callback) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.tap_creation_fails || s.tap)
        return std::nullopt;
    s.tap = sim::detail::Tap{s.next_id++, loop, std::move(callback), false};
    return s.tap->id;
}

void enable_tap(TapId tap) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.tap && s.tap->id == tap)
        s.tap->enabled = true;
}

void remove_tap(TapId tap) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.tap && s.tap->id == tap)
        s.tap.reset();
}

} // namespace platform
} // namespace omba::native
