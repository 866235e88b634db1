#pragma once

// The menu-bar tray: its menu state, the refresh every 5 s and after each
// change, and what each menu item does.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/tray/menu.h"
#include "app/tray/texts.h"
#include "app/tray/tray_duvire.h"
#include "base/json/value.h"
#include "base/result.h"
#include "base/thread/thread.h"
#include "duvire/seat/seat_clock.h"

namespace omba::tray {

inline constexpr std::string_view kNavigateEvent = "duvire://navigate";
inline constexpr std::int64_t kRefreshEveryMs = 5'000;
/// How long a planned stop announced at quit lasts.
inline constexpr std::int64_t kPlannedStopMs = 1'800'000;

/// What the tray needs of the desktop shell.
class TrayShell {
public:
    virtual ~TrayShell() = default;
    /// Shows the window "main", un-minimises and focuses it; failures are the shell's.
    virtual void show_main_window() = 0;
    /// Sends an event to the page; a failed emit changes nothing.
    virtual void emit(std::string_view event, json::Value payload) = 0;
    /// Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    /// The menu changed: the tray item is to show `menu`. Deliveries take
    /// turns, each with the menu as it stands then, so the last one shows the
    /// latest refresh.
    virtual void menu_changed(const TrayMenu& menu) = 0;
};

/// The menu as last refreshed, and which reading it shows. Reading the
/// Duvire happens outside the lock; a reading is stored only when no later
/// one already was, so the refresh that started last wins.
struct TrayItems {
    TrayMenu menu;
    std::uint64_t reading = 0; // sequence number of the reading shown
};

/// The tray's managed state: empty until `Tray::install`, then the menu. A
/// holder that failed inside leaves it poisoned; the menu then keeps the
/// texts it had.
class TrayState {
public:
    /// The menu as last stored (also when the lock is poisoned); none before install.
    std::optional<TrayMenu> menu();
    /// A menu was stored (a broken lock keeps it).
    bool has_menu();
    /// Stores the menu at install; false when the lock is poisoned.
    bool store(TrayMenu menu);
    /// A number for a reading about to be taken; later readings get larger ones.
    std::uint64_t next_reading() { return ++m_readings; }
    /// Writes the reading into the stored menu unless a later one is there;
    /// false when nothing changed (no menu, poisoned, older or the same).
    bool apply(std::uint64_t reading, const MenuReading& values);

    thread::Poisonable<std::optional<TrayItems>>& items() { return m_items; }

private:
    thread::Poisonable<std::optional<TrayItems>> m_items; // the stored menu
    std::atomic<std::uint64_t> m_readings{0};             // readings handed out so far
};

/// Starts a detached thread; the error when it cannot be started.
using ThreadStarter = std::function<Status(std::string name, std::function<void()> body)>;
/// One line for standard error (without its line break).
using LogLine = std::function<void(std::string_view line)>;

struct TrayOptions {
    DuvireLookup duvire = open_duvire;
    /// The instants and the refresh waits; none is the system's.
    seat::SeatClock* clock = nullptr;
    OffsetAt offset_at = system_offset_at;
    /// The native overlay's mode (0: nothing shown).
    std::function<int()> overlay_mode;
    ThreadStarter start_thread;
    LogLine log;
};

class Tray : public std::enable_shared_from_this<Tray> {
public:
    static std::shared_ptr<Tray> create(std::shared_ptr<TrayShell> shell, TrayOptions options = {});
    /// Stops the refresh thread (waiting out its current wait) and joins it.
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    /// Stores the menu at its creation texts, tells the shell, refreshes once
    /// and starts "omba-tray", which refreshes every 5 s. A thread that
    /// cannot start leaves the refreshes to the events.
    void install();
    /// Recomputes the status lines and enabled states from the Duvire. Safe
    /// from any thread; does nothing before install or without a Duvire.
    void refresh();
    /// What the item `id` does when chosen; unknown ids do nothing. A failure
    /// inside is logged and the choice dropped.
    void handle_menu_event(std::string_view id);
    /// Pauses when the gate allows it, else opens the home screen.
    void pause(std::uint64_t minutes);
    /// Quits when the gate and the Davidudu agree; otherwise the window opens
    /// on the access settings and the process stays.
    void quit_duvire();
    /// Brings the window forward and, with a route, sends the page there.
    void show_main(std::optional<std::string_view> route);
    /// A cover, lock or hold is up, or the monitor shows an intervention.
    bool showing_something();

    /// The menu the shell should show: as last refreshed, or as created
    /// when nothing was stored.
    TrayMenu menu();
    TrayState& state() { return m_state; }

private:
    Tray(std::shared_ptr<TrayShell> shell, TrayOptions options);
    void run_menu_item(std::string_view id);
    /// Hands the current menu to the shell.
    void publish();
    std::int64_t now_ms() const;
    int overlay_mode() const;
    /// Starts a click's work on its own thread; a thread that cannot start is
    /// logged and the click ignored, so a menu choice never ends the program.
    void start_click_thread(std::string name, std::function<void(Tray&)> work);
    void log(std::string_view line) const;

    std::shared_ptr<TrayShell> m_shell; // never changes
    TrayOptions m_options;              // never changes
    TrayState m_state;                  // its own lock
    TrayMenu m_created;                 // the creation texts, shown until a menu is stored
    std::thread m_ticker;               // "omba-tray", started by install
    std::atomic<bool> m_stopping{false}; // set by the destructor
    thread::Guarded<std::string> m_last_failure; // the last reading failure logged
    std::mutex m_publishing;                     // one delivery to the shell at a time
};

} // namespace omba::tray
