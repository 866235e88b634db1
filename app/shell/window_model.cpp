#include "app/shell/window_model.h"

#include <fmt/format.h>

#include <algorithm>

namespace omba::shell {
namespace {

Error no_window(std::string_view label) {
    return Error(fmt::format("no window labelled \"{}\"", label));
}

} // namespace

void WindowModel::set_event_handler(WindowEventHandler handler) {
    *m_handler.lock() = std::move(handler);
}

Status WindowModel::create(const WindowSettings& settings) {
    Window window;
    window.state = WindowState{settings.label,
                               settings.title,
                               settings.inner_size,
                               settings.min_inner_size,
                               settings.visible,
                               settings.visible && settings.focused,
                               false,
                               settings.maximized,
                               settings.fullscreen,
                               settings.resizable,
                               settings.decorations};
    window.max_inner_size = settings.max_inner_size;
    auto windows = m_windows.lock();
    if (windows->contains(settings.label))
        return Error(fmt::format("a window labelled \"{}\" already exists", settings.label));
    windows->emplace(settings.label, std::move(window));
    return ok();
}

std::optional<WindowState> WindowModel::state(std::string_view label) const {
    auto windows = m_windows.lock();
    auto it = windows->find(label);
    if (it == windows->end())
        return std::nullopt;
    return it->second.state;
}

std::vector<std::string> WindowModel::labels() const {
    std::vector<std::string> out;
    for (const auto& [label, window] : *m_windows.lock())
        out.push_back(label);
    return out;
}

template <class F> Status WindowModel::with_window(std::string_view label, F&& change) {
    auto windows = m_windows.lock();
    auto it = windows->find(label);
    if (it == windows->end())
        return no_window(label);
    change(*windows, it->second);
    return ok();
}

Status WindowModel::show(std::string_view label) {
    return with_window(label, [](auto&, Window& w) { w.state.visible = true; });
}

Status WindowModel::hide(std::string_view label) {
    return with_window(label, [](auto&, Window& w) {
        w.state.visible = false;
        w.state.focused = false;
    });
}

Status WindowModel::minimize(std::string_view label) {
    return with_window(label, [](auto&, Window& w) {
        w.state.minimized = true;
        w.state.focused = false;
    });
}

Status WindowModel::unminimize(std::string_view label) {
    return with_window(label, [](auto&, Window& w) { w.state.minimized = false; });
}

Status WindowModel::focus(std::string_view label) {
    return with_window(label, [](auto& windows, Window& w) {
        // A hidden or minimised window cannot hold the focus.
        if (!w.state.visible || w.state.minimized)
            return;
        for (auto& [other_label, other] : windows)
            other.state.focused = false;
        w.state.focused = true;
    });
}

Status WindowModel::set_inner_size(std::string_view label, LogicalSize size) {
    return with_window(label, [size](auto&, Window& w) {
        LogicalSize kept = size;
        if (w.state.min_inner_size) {
            kept.width = std::max(kept.width, w.state.min_inner_size->width);
            kept.height = std::max(kept.height, w.state.min_inner_size->height);
        }
        if (w.max_inner_size) {
            kept.width = std::min(kept.width, w.max_inner_size->width);
            kept.height = std::min(kept.height, w.max_inner_size->height);
        }
        w.state.inner_size = kept;
    });
}

void WindowModel::request_close(std::string label) {
    m_loop.post([this, label = std::move(label)] {
        if (!state(label))
            return;
        CloseRequested event{label, false};
        // Copied out so the handler may change the windows (and even the
        // handler) without holding a lock of this model.
        WindowEventHandler handler = *m_handler.lock();
        if (handler)
            handler(*this, event);
        if (!event.prevented)
            m_windows.lock()->erase(label);
    });
}

void window_event_handler(WindowModel& windows, CloseRequested& event) {
    if (event.label != "main")
        return;
    event.prevented = true;
    (void)windows.hide(event.label); // an error from hiding is ignored
}

} // namespace omba::shell
