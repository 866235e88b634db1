#pragma once

// What the overlay and the toast put on screen, as plain descriptions: the
// desktop layer turns a description into a window and keeps it as given, so
// the geometry, texts and flags are decided here, once, for every desktop.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omba::native {

/// A rectangle in screen points, origin at the bottom left (the window's own
/// coordinates for the views inside it).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Colour white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    bool operator==(const Colour&) const = default;
};

enum class Weight { Regular, Semibold };

struct Font {
    double points = 13;
    Weight weight = Weight::Regular;
    bool monospaced_digits = false;

    bool operator==(const Font&) const = default;
};

/// Text measurement of the desktop's font system.
class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    /// Ascender - descender + leading of one line.
    virtual double line_height(const Font& font) const = 0;
    /// Width of the text on one line.
    virtual double text_width(std::string_view text, const Font& font) const = 0;
    /// Height the text needs when wrapped by words at `width`.
    virtual double wrapped_height(std::string_view text, const Font& font, double width) const = 0;
};

enum class LabelRole { Title, Message, Countdown, ToastTitle, ToastMessage };

struct Label {
    LabelRole role = LabelRole::Title;
    std::string text;
    Rect frame;
    Font font;
    Colour colour;
    bool centred = false;
    bool wraps = false;
    /// 0 for no limit.
    int max_lines = 0;

    bool operator==(const Label&) const = default;
};

enum class ButtonRole { Dismiss, Unlock, Bypass };

struct Button {
    ButtonRole role = ButtonRole::Dismiss;
    std::string title;
    /// The controller action the button sends: "dismiss:" or "devBypass:".
    std::string action;
    Rect frame;
    int bezel_style = 1;
    int control_size = 0;
    std::optional<double> font_points;
    bool enabled = true;

    bool operator==(const Button&) const = default;
};

enum class WindowKind { Overlay, Toast };

/// Whether screen capture and screen sharing see the window.
enum class SharingType { None = 0, ReadOnly = 1 };

struct WindowDesc {
    WindowKind kind = WindowKind::Overlay;
    Rect frame;
    /// The screen the window sits on (its index in the screen list).
    int screen = 0;
    unsigned long style_mask = 0;
    int level = 0;
    unsigned long collection_behaviour = 0;
    bool opaque = true;
    Colour background;
    bool has_shadow = false;
    bool ignores_mouse = false;
    bool released_when_closed = false;
    SharingType sharing = SharingType::ReadOnly;
    /// The toast's rounded, bordered content view.
    double corner_radius = 0;
    double border_width = 0;
    Colour border;
    std::vector<Label> labels;
    std::vector<Button> buttons;

    const Label* label(LabelRole role) const;
    const Button* button(ButtonRole role) const;
};

inline constexpr int kOverlayLevel = 1000;
inline constexpr int kToastLevel = 25;
inline constexpr unsigned long kOverlayCollection = 273;
inline constexpr unsigned long kToastCollection = 17;
inline constexpr int kMessageMaxLines = 6;

/// One overlay window for `mode` (1 cover, 2 lock, 3 hold) over a screen of
/// the given frame; a missing message shows "Take a breath.".
WindowDesc describe_overlay_window(int mode, const std::optional<std::string>& message, Rect screen_frame,
                                   int screen_index, bool dev_bypass, const TextMetrics& metrics);

/// The toast in the top-right corner of the main screen's visible frame.
WindowDesc describe_toast(std::string_view message, std::string_view title, Rect visible_frame, int screen_index);

/// The countdown label's text for `seconds` left (rounded up); at 0 or below
/// "You can unlock now.".
std::string countdown_text(long seconds);

} // namespace omba::native
