#include "app/tray/tray.h"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "app/tray/lines.h"
#include "base/saturating.h"
#include "native/omba_native.h"

namespace omba::tray {

namespace {

Status start_detached(std::string name, std::function<void()> body) {
    std::thread started = OMBA_TRY(thread::spawn(std::move(name), std::move(body)));
    started.detach();
    return ok();
}

void stderr_line(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

seat::SeatClock& system_clock() {
    static seat::SystemSeatClock clock;
    return clock;
}

} // namespace

std::optional<TrayMenu> TrayState::menu() {
    // A broken lock still holds what the menu last showed; the shell keeps
    // showing that, as nothing writes to it any more.
    auto items = m_items.lock();
    if (!items->has_value())
        return std::nullopt;
    return (*items)->menu;
}

bool TrayState::has_menu() {
    return m_items.lock()->has_value();
}

bool TrayState::store(TrayMenu menu) {
    auto items = m_items.lock();
    if (items.poisoned())
        return false;
    *items = TrayItems{std::move(menu), 0};
    return true;
}

bool TrayState::apply(std::uint64_t reading, const MenuReading& values) {
    auto items = m_items.lock();
    if (items.poisoned() || !items->has_value() || (*items)->reading > reading)
        return false;
    TrayMenu before = (*items)->menu;
    values.apply_to((*items)->menu);
    (*items)->reading = reading;
    return (*items)->menu != before;
}

std::shared_ptr<Tray> Tray::create(std::shared_ptr<TrayShell> shell, TrayOptions options) {
    return std::shared_ptr<Tray>(new Tray(std::move(shell), std::move(options)));
}

Tray::Tray(std::shared_ptr<TrayShell> shell, TrayOptions options)
    : m_shell(std::move(shell)), m_options(std::move(options)), m_created(TrayMenu::initial()) {
    if (!m_options.duvire)
        m_options.duvire = open_duvire;
    if (!m_options.clock)
        m_options.clock = &system_clock();
    if (!m_options.offset_at)
        m_options.offset_at = system_offset_at;
    if (!m_options.overlay_mode)
        m_options.overlay_mode = [] { return omba_overlay_mode(); };
    if (!m_options.start_thread)
        m_options.start_thread = start_detached;
    if (!m_options.log)
        m_options.log = stderr_line;
}

Tray::~Tray() {
    m_stopping.store(true);
    // The process's tray lives as long as the process; only a test's tray
    // ends, and it closes its clock first, so this wait is short.
    if (m_ticker.joinable())
        m_ticker.join();
}

void Tray::install() {
    // A poisoned state keeps the creation texts: nothing is stored.
    if (m_state.store(m_created))
        publish();
    refresh();
    Result<std::thread> ticker = thread::spawn("omba-tray", [this] {
        while (!m_stopping.load() && m_options.clock->sleep_ms(kRefreshEveryMs) && !m_stopping.load())
            refresh();
    });
    if (ticker.ok())
        m_ticker = std::move(ticker).value();
}

void Tray::refresh() {
    const std::shared_ptr<TrayDuvire> duvire = m_options.duvire();
    if (!duvire || !m_state.has_menu())
        return;
    const std::uint64_t reading = m_state.next_reading();
    MenuReading values;
    // A Duvire lock that failed throws from the reading; the tray keeps its
    // last texts and says why once, not at every refresh.
    try {
        values = read_menu(*duvire, now_ms(), overlay_mode(), m_options.offset_at);
    } catch (const std::exception& e) {
        const std::string why = fmt::format("omba: the tray could not read the Duvire: {}", e.what());
        const bool repeated = m_last_failure.with_locked([&](std::string& last) { return std::exchange(last, why) == why; });
        if (!repeated)
            log(why);
        return;
    }
    m_last_failure.with_locked([](std::string& last) { last.clear(); });
    if (m_state.apply(reading, values))
        publish();
}

void Tray::handle_menu_event(std::string_view id) {
    // Menu events arrive on the event loop's thread: a failure inside the
    // Duvire (a lock whose holder failed) must not end the program there.
    try {
        run_menu_item(id);
    } catch (const std::exception& e) {
        log(fmt::format("omba: the menu choice \"{}\" failed: {}", id, e.what()));
    }
}

void Tray::run_menu_item(std::string_view id) {
    if (id == item::open) {
        show_main(std::nullopt);
    } else if (id == item::settings) {
        show_main("/settings");
    } else if (id == item::pause15) {
        pause(15);
    } else if (id == item::pause60) {
        pause(60);
    } else if (id == item::resume) {
        if (const std::shared_ptr<TrayDuvire> duvire = m_options.duvire())
            duvire->resume();
        refresh();
    } else if (id == item::sync) {
        start_click_thread("omba-tray-sync", [](Tray& tray) {
            if (const std::shared_ptr<TrayDuvire> duvire = tray.m_options.duvire())
                duvire->sync_now();
            tray.refresh();
        });
    } else if (id == item::quit) {
        if (showing_something())
            return;
        start_click_thread("omba-tray-quit", [](Tray& tray) { tray.quit_duvire(); });
    }
}

void Tray::pause(std::uint64_t minutes) {
    const std::shared_ptr<TrayDuvire> duvire = m_options.duvire();
    if (!duvire) {
        show_main("/monitor");
        return;
    }
    // A refusal is not shown here: the home screen offers the pause through the gate.
    if (!duvire->require_pause().ok()) {
        show_main("/monitor");
        return;
    }
    duvire->pause(minutes);
    refresh();
}

void Tray::quit_duvire() {
    const std::shared_ptr<TrayDuvire> duvire = m_options.duvire();
    if (!duvire) {
        m_shell->exit(0);
        return;
    }
    Result<access::GateTicket> ticket = duvire->require("stop_monitor");
    if (!ticket) {
        show_main("/settings/access");
        return;
    }
    Status announced = duvire->planned_stop(*ticket, saturating_add(now_ms(), kPlannedStopMs));
    if (!announced) {
        log(fmt::format("omba: the davidudu refused the planned stop ({}); staying open", announced.error().message));
        show_main("/settings/access");
        return;
    }
    duvire->stop_monitor();
    m_shell->exit(0);
}

void Tray::show_main(std::optional<std::string_view> route) {
    m_shell->show_main_window();
    if (route)
        m_shell->emit(kNavigateEvent, json::Value(*route));
}

bool Tray::showing_something() {
    if (overlay_mode() != 0)
        return true;
    const std::shared_ptr<TrayDuvire> duvire = m_options.duvire();
    return duvire && intervention_shown(0, duvire->status());
}

void Tray::publish() {
    // Held across the shell's update, which only copies texts into its own
    // item: without it an earlier snapshot could be delivered last.
    std::lock_guard lock(m_publishing);
    m_shell->menu_changed(menu());
}

TrayMenu Tray::menu() {
    return m_state.menu().value_or(m_created);
}

std::int64_t Tray::now_ms() const {
    return m_options.clock->now_ms();
}

int Tray::overlay_mode() const {
    return m_options.overlay_mode();
}

void Tray::start_click_thread(std::string name, std::function<void(Tray&)> work) {
    // The thread keeps the tray alive until its work is done.
    std::shared_ptr<Tray> self = shared_from_this();
    Status started = m_options.start_thread(std::move(name), [self, work = std::move(work)] { work(*self); });
    if (!started)
        log(fmt::format("omba: {}; the menu choice is ignored", started.error().message));
}

void Tray::log(std::string_view line) const {
    m_options.log(line);
}

} // namespace omba::tray
