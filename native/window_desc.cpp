#include "native/window_desc.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace omba::native {

const Label* WindowDesc::label(LabelRole role) const {
    auto it = std::find_if(labels.begin(), labels.end(), [role](const Label& l) { return l.role == role; });
    return it == labels.end() ? nullptr : &*it;
}

const Button* WindowDesc::button(ButtonRole role) const {
    auto it = std::find_if(buttons.begin(), buttons.end(), [role](const Button& b) { return b.role == role; });
    return it == buttons.end() ? nullptr : &*it;
}

namespace {

Label make_label(LabelRole role, std::string text = {}) {
    Label label;
    label.role = role;
    label.text = std::move(text);
    return label;
}

Button make_button(ButtonRole role, std::string title, std::string action) {
    Button button;
    button.role = role;
    button.title = std::move(title);
    button.action = std::move(action);
    return button;
}

constexpr std::string_view kDefaultMessage = "Take a breath.";

std::string_view title_for(int mode) {
    switch (mode) {
    case 1:
        return "Screen covered";
    case 2:
        return "Locked for a moment";
    default:
        return "Omba is holding the screen";
    }
}

// The message label: at most six lines, so a long message cannot push the
// title off the screen.
Label message_label(std::string_view text, double W, double H, const TextMetrics& metrics) {
    Label label = make_label(LabelRole::Message, std::string(text));
    label.font = {.points = 18, .weight = Weight::Regular};
    label.colour = Colour::white(0.85);
    label.centred = true;
    label.wraps = true;
    label.max_lines = kMessageMaxLines;
    const double width = std::min(W - 120, 760.0);
    const double needed = std::ceil(metrics.wrapped_height(text, label.font, width));
    const double six_lines = kMessageMaxLines * (std::ceil(metrics.line_height(label.font)) + 2);
    const double height = std::min(needed, six_lines);
    label.frame = {W / 2 - width / 2, H / 2 + 20, width, height};
    return label;
}

} // namespace

WindowDesc describe_overlay_window(int mode, const std::optional<std::string>& message, Rect screen_frame,
                                   int screen_index, bool dev_bypass, const TextMetrics& metrics) {
    WindowDesc window;
    window.kind = WindowKind::Overlay;
    window.frame = screen_frame;
    window.screen = screen_index;
    window.style_mask = 0;
    window.level = kOverlayLevel;
    window.collection_behaviour = kOverlayCollection;
    window.opaque = true;
    window.background = Colour::white(0.04);
    window.has_shadow = false;
    window.ignores_mouse = false;
    window.released_when_closed = false;
    window.sharing = SharingType::None;

    const double W = screen_frame.width;
    const double H = screen_frame.height;
    Label message_view = message_label(message ? std::string_view(*message) : kDefaultMessage, W, H, metrics);

    Label title = make_label(LabelRole::Title, std::string(title_for(mode)));
    title.font = {.points = 34, .weight = Weight::Semibold};
    title.colour = Colour::white(1);
    title.centred = true;
    const double title_width = std::ceil(metrics.text_width(title.text, title.font));
    const double title_height = std::ceil(metrics.line_height(title.font));
    title.frame = {W / 2 - title_width / 2, H / 2 + 20 + message_view.frame.height + 18, title_width, title_height};
    window.labels.push_back(std::move(title));
    window.labels.push_back(std::move(message_view));

    if (mode == 2) {
        Label countdown = make_label(LabelRole::Countdown);
        countdown.font = {.points = 15, .weight = Weight::Regular, .monospaced_digits = true};
        countdown.colour = Colour::white(0.65);
        countdown.centred = true;
        countdown.frame = {W / 2 - 220, H / 2 - 48, 440, 20};
        window.labels.push_back(std::move(countdown));
    }
    if (mode == 1 || mode == 2) {
        Button button = make_button(mode == 1 ? ButtonRole::Dismiss : ButtonRole::Unlock,
                                    mode == 1 ? "OK, moving on" : "Unlock", "dismiss:");
        button.frame = {W / 2 - 80, H / 2 - 100, 160, 36};
        button.bezel_style = 1;
        button.control_size = 3;
        // The lock's button waits for the countdown to end.
        button.enabled = mode == 1;
        window.buttons.push_back(std::move(button));
    }
    if ((mode == 2 || mode == 3) && dev_bypass) {
        Button bypass = make_button(ButtonRole::Bypass, "Dev build: bypass this lock", "devBypass:");
        const Font font{.points = 11};
        const double width = std::ceil(metrics.text_width(bypass.title, font)) + 16;
        const double height = std::ceil(metrics.line_height(font)) + 6;
        bypass.frame = {W / 2 - width / 2, H / 2 - 150, width, height};
        bypass.bezel_style = 15;
        bypass.control_size = 1;
        bypass.font_points = 11;
        window.buttons.push_back(std::move(bypass));
    }
    return window;
}

WindowDesc describe_toast(std::string_view message, std::string_view title, Rect visible, int screen_index) {
    WindowDesc toast;
    toast.kind = WindowKind::Toast;
    toast.frame = {visible.x + visible.width - 380 - 16, visible.y + visible.height - 96 - 16, 380, 96};
    toast.screen = screen_index;
    toast.style_mask = 0;
    toast.level = kToastLevel;
    toast.collection_behaviour = kToastCollection;
    toast.opaque = false;
    // The window itself is clear; its content view carries the colour.
    toast.background = Colour::white(1.0, 0.98);
    toast.has_shadow = true;
    toast.ignores_mouse = true;
    toast.released_when_closed = false;
    toast.sharing = SharingType::ReadOnly;
    toast.corner_radius = 12;
    toast.border_width = 1;
    toast.border = {0.99, 0.9, 0.6, 1};

    Label heading = make_label(LabelRole::ToastTitle, std::string(title));
    heading.frame = {14, 64, 352, 20};
    heading.font = {.points = 13, .weight = Weight::Semibold};
    heading.colour = {0.55, 0.4, 0.05, 1};
    Label body = make_label(LabelRole::ToastMessage, std::string(message));
    body.frame = {14, 12, 352, 52};
    body.font = {.points = 12};
    body.colour = Colour::white(0.2);
    body.wraps = true;
    toast.labels.push_back(std::move(heading));
    toast.labels.push_back(std::move(body));
    return toast;
}

std::string countdown_text(long seconds) {
    if (seconds <= 0)
        return "You can unlock now.";
    return fmt::format("Unlocks in {}:{:02d}", seconds / 60, seconds % 60);
}

} // namespace omba::native
