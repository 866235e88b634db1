#include <memory>
#include <utility>

#include "duvire/runtime/duvire.h"

// The Duvire as the household seat sees it.

namespace omba::runtime {

namespace {

/// The seat's view of a Duvire, borrowed for one call or shared with a seat thread.
class DuvireSeatHost final : public seat::SeatHost {
public:
    DuvireSeatHost(Duvire& duvire, const seat::SeatOptions& options, std::shared_ptr<Duvire> keep = nullptr)
        : m_duvire(duvire), m_options(options), m_keep(std::move(keep)) {}

    config::ConfigStore& settings() override { return *m_duvire.settings_store(); }
    seat::SeatLink& link() override { return m_duvire.seat_link(); }
    const seat::SeatOptions& seat_options() override { return m_options; }
    monitor::MonitorStatus monitor_status() override { return m_duvire.status(); }
    bool protection_applied() override { return m_duvire.protection_report().has_value(); }
    std::string app_version() override { return m_duvire.app_version(); }
    void rearm() override { (void)m_duvire.rearm(); }

private:
    Duvire& m_duvire;               // alive while this host is: `m_keep`, or the caller's own reference
    seat::SeatOptions m_options;    // copied from the Duvire's options
    std::shared_ptr<Duvire> m_keep; // the seat thread's share of the Duvire
};

} // namespace

std::shared_ptr<seat::SeatHost> Duvire::seat_host(const std::shared_ptr<Duvire>& self) {
    return std::make_shared<DuvireSeatHost>(*self, self->m_options.seat, self);
}

void Duvire::start_seat_sync(const std::shared_ptr<Duvire>& self) {
    seat::start_seat_sync(std::make_shared<DuvireSeatHost>(*self, self->m_options.seat, self), self->m_seat.started());
}

Result<json::Value> Duvire::seat_tick(bool fetch_policy) {
    DuvireSeatHost host(*this, m_options.seat);
    return seat::tick(host, fetch_policy);
}

json::Value Duvire::seat_status() {
    DuvireSeatHost host(*this, m_options.seat);
    return seat::seat_status(host);
}

Result<config::DuvireConfig> Duvire::set_seat(const std::shared_ptr<Duvire>& self,
                                              std::optional<config::SeatConfig> seat) {
    return seat::set_seat(std::make_shared<DuvireSeatHost>(*self, self->m_options.seat, self), std::move(seat));
}

std::string Duvire::call_failed(std::string_view step, const Error& error) {
    DuvireSeatHost host(*this, m_options.seat);
    return seat::call_failed(host, step, error);
}

void Duvire::revoked() {
    DuvireSeatHost host(*this, m_options.seat);
    seat::revoked(host);
}

} // namespace omba::runtime
