// The simulated desktop's inputs: trust and its prompts, secure input,
// accessibility trees, observer notifications and key events.

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/text/chars.h"
#include "native/sim/state_internal.h"

namespace omba::native {

namespace sim {

using detail::state;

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
    out = node;
    if (out.frame && !(out.frame->width > 0 && out.frame->height > 0))
        out.frame.reset();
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

int observers_attached() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.observers.size());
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

} // namespace sim

namespace platform {

using sim::detail::state;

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
