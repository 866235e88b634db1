#pragma once

// The shell's windows as state: created from their settings, shown, hidden,
// un-minimised and focused by the program, and closed only when the
// window-event handler lets them.

#include "app/shell/app_context.h"
#include "app/shell/event_loop.h"
#include "base/result.h"
#include "base/thread/thread.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::shell {

struct WindowState {
    std::string label;
    std::string title;
    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool resizable = true;
    bool decorated = true;

    bool operator==(const WindowState&) const = default;
};

/// A close request as the window-event handler sees it.
struct CloseRequested {
    std::string label;
    bool prevented = false; ///< set by the handler to keep the window
};

class WindowModel;
/// Called on the event-loop thread for every close request.
using WindowEventHandler = std::function<void(WindowModel& windows, CloseRequested& event)>;

class WindowModel {
public:
    explicit WindowModel(EventLoop& loop) : m_loop(loop) {}
    WindowModel(const WindowModel&) = delete;
    WindowModel& operator=(const WindowModel&) = delete;

    void set_event_handler(WindowEventHandler handler);

    /// A window from its settings (visible, focused, size as they say).
    /// Fails with "a window labelled \"{}\" already exists".
    [[nodiscard]] Status create(const WindowSettings& settings);

    std::optional<WindowState> state(std::string_view label) const;
    std::vector<std::string> labels() const;

    /// Each fails with "no window labelled \"{}\"".
    [[nodiscard]] Status show(std::string_view label);
    [[nodiscard]] Status hide(std::string_view label);
    [[nodiscard]] Status minimize(std::string_view label);
    [[nodiscard]] Status unminimize(std::string_view label);
    [[nodiscard]] Status focus(std::string_view label);
    /// Kept within the window's minimum and maximum sizes.
    [[nodiscard]] Status set_inner_size(std::string_view label, LogicalSize size);

    /// Asks to close the window, as its close button would: the handler runs
    /// on the event-loop thread and may prevent it; otherwise the window goes.
    void request_close(std::string label);

private:
    struct Window {
        WindowState state;
        std::optional<LogicalSize> max_inner_size;
    };
    template <class F> Status with_window(std::string_view label, F&& change);

    EventLoop& m_loop;                                       // where close requests are handled
    thread::Guarded<std::map<std::string, Window, std::less<>>> m_windows; // by label
    thread::Guarded<WindowEventHandler> m_handler;           // copied out before each call
};

/// The program's window-event handler: a close request of "main" is
/// prevented and the window hidden, so closing it never quits the program;
/// every other window closes as asked.
void window_event_handler(WindowModel& windows, CloseRequested& event);

} // namespace omba::shell
