#pragma once

// The simulated desktop under the native layer on this build: screens, a
// main queue, an uptime clock that only moves when told, windows, running
// applications, trust, the front application's accessibility tree, key
// events, displays with a failure switch per capture path, and the unified
// log as readable lines. Tests and the control endpoint drive it through
// these functions; the native layer reaches it through its platform seam.
// Every function is safe to call from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/text_walk.h"
#include "native/window_desc.h"

namespace omba::native::sim {

/// Back to one 1440 × 900 screen and display, no applications but the
/// Duvire's own, trust granted, an empty log. Windows and timers the overlay
/// holds are left alone (they belong to the overlay's state).
void reset();

// --- Screens and the clock. ---

struct Screen {
    Rect frame;
    Rect visible;
};
/// Replaces the screens; with `notify` the screen-parameters notification is posted.
void set_screens(std::vector<Screen> screens, bool notify = true);
std::vector<Screen> screens();
/// Posts the active-space notification.
void change_active_space();
/// Moves the uptime clock and runs, on the main queue, every timer now due
/// (a repeating timer fires once however far the clock moved).
void advance_uptime(double seconds);
double uptime();
/// Waits until everything queued on the main queue so far has run.
void sync_main();

// --- Windows and the application. ---

struct Window {
    std::uint64_t id = 0;
    WindowDesc desc;
    bool key = false;
    /// Higher is further front.
    std::uint64_t front_order = 0;
};
/// The open windows, oldest first.
std::vector<Window> windows();
/// Clicks the button: false when there is no such window or button, or it is
/// disabled; otherwise its action is queued on the main queue.
bool press_button(std::uint64_t window, ButtonRole role);
unsigned long presentation_options();
bool application_active();
/// Without an application object the debug line reads options 0 and inactive.
void set_has_application(bool has);
/// Another application comes forward: the Duvire is no longer active, its
/// presentation options are given up and its windows fall behind.
void bring_other_app_forward();

struct App {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> bundle_id;
    /// 0 regular, 1 accessory, 2 prohibited.
    int policy = 0;
    bool hidden = false;
};
/// Replaces the other running applications (the Duvire's own is always there).
void set_apps(std::vector<App> apps);
std::vector<App> apps();
/// 0 for no front application; the Duvire's own pid puts it in front.
void set_frontmost(std::int32_t pid);
void set_own_bundle_id(std::optional<std::string> bundle_id);
void set_own_name(std::string name);

// --- Trust and secure input. ---

void set_ax_trusted(bool trusted);
void set_screen_trusted(bool trusted);
/// Whether a prompt grants the permission (after counting it); true by default.
void set_grant_on_prompt(bool grant);
int ax_prompts();
int screen_prompts();
void set_secure_input(bool on);

// --- The accessibility tree. ---

/// One element: its seven attributes (a frame of zero size reads as none) and
/// what the tree adds.
struct Node : ElementAttributes {
    std::optional<std::string> url;
    std::optional<std::string> document;
    std::vector<ElementTree::Id> children;
    /// When present, the visible children read gives these instead of failing.
    std::optional<std::vector<ElementTree::Id>> visible_children;
    bool unreadable = false;
    bool children_unreadable = false;
    bool not_element = false;
    /// Seconds the clock moves when the node is read (a slow application).
    double read_cost = 0;
};

/// A tree of nodes by index; children may refer back to any node, so a tree
/// can be endless.
class Tree final : public ElementTree {
public:
    explicit Tree(std::vector<Node> nodes) : m_nodes(std::move(nodes)) {}
    bool read(Id element, ElementAttributes& out) const override;
    std::optional<std::string> web_address(Id element) const override;
    bool children(Id element, bool visible_only, std::vector<Id>& out) const override;
    bool is_element(Id element) const override;

private:
    std::vector<Node> m_nodes; // fixed once built
};

/// The application's tree and which nodes are its focused and main windows.
void set_tree(std::int32_t pid, std::vector<Node> nodes, std::optional<ElementTree::Id> focused,
              std::optional<ElementTree::Id> main = std::nullopt);
/// The pids whose accessibility was switched on for a walk, in order.
std::vector<std::int32_t> enhanced_pids();

/// Delivers an accessibility notification of `pid` to an observer that registered it.
void post_notification(std::int32_t pid, const std::string& name);
/// Waits until the observer has handled what was posted so far.
void flush_observer();
/// How many observers are attached to applications now.
int observers_attached();

// --- Keys. ---

/// One key event per character.
void type_text(std::string_view text);
/// One key event carrying `text`.
void post_key_event(std::string text);
/// Disables the key tap as the system does when a callback was too slow
/// (`by_timeout`) or on user input, and tells the tap's callback.
void disable_tap(bool by_timeout);
bool tap_enabled();
bool tap_exists();
void set_tap_creation_fails(bool fails);
/// Waits until the key tap has handled what was posted so far.
void flush_keys();
/// Waits (up to 30 s) until a started key tap listens; keys typed before are lost.
bool wait_for_tap();

// --- Displays and capture. ---

struct Display {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// Its image: B, G, R, A bytes, width × height × 4; empty fills it with a pattern.
    std::vector<std::uint8_t> bgra;
    bool in_shareable = true;
    bool screenshot_fails = false;
    bool stream_fails = false;
    /// The capture services hand over an image whose buffer lacks its last row.
    bool short_frame = false;
};
void set_displays(std::vector<Display> displays);
void set_os_major(int major);
void set_window_list_fails(bool fails);
void set_shareable_fails(bool fails);
/// How often the shareable content was fetched from the system.
int shareable_fetches();
/// What the display reconfiguration callback is told of.
void reconfigure_displays();
/// The display's image as a capture sees it at full size (shared windows drawn in).
std::vector<std::uint8_t> display_image(std::uint32_t index);

// --- The unified log. ---

/// "{subsystem} {category} {level}: {message}" per entry, oldest first.
std::vector<std::string> log_lines();
void clear_log();

} // namespace omba::native::sim
