#include "app/tray/lines.h"

#include <limits>

#include <fmt/format.h>

#include "base/json/codec.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace omba::tray {

namespace {

std::string status_line(const config::DuvireConfig& config, const monitor::MonitorStatus& status,
                        const OffsetAt& offset_at) {
    if (!config.setup_complete)
        return "Setup not finished";
    if (status.paused)
        return status.paused_until_ms ? fmt::format("Paused until {}", fmt_clock(*status.paused_until_ms, offset_at))
                                      : std::string("Paused");
    if (status.holding)
        return "Holding the screen \u00b7 cannot see or judge";
    if (status.running)
        return status.last_error ? fmt::format("Monitoring \u00b7 {}", first_words(*status.last_error, 6))
                                 : std::string("Monitoring");
    return "Not monitoring";
}

std::string judge_line(const config::DuvireConfig& config) {
    std::string line = config.decider_configured()
                           ? fmt::format("Judge: {} \u00b7 {}", json::enum_word(config.decider.provider),
                                         config.decider.model_id())
                           : std::string("Judge: decision model not set up");
    if (const config::ByokConfig* llm = config.llm_active())
        line = fmt::format("{} \u2192 {} when unsure", line, llm->provider);
    return line;
}

// "last_sync_ms" counts only as a whole number that fits a signed 64-bit value.
std::optional<std::int64_t> sync_instant(const json::Value* value) {
    if (!value)
        return std::nullopt;
    if (value->type() == json::Value::Type::Signed)
        return value->as_signed();
    if (value->type() == json::Value::Type::Unsigned &&
        value->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->as_unsigned());
    return std::nullopt;
}

std::string household_line(TrayDuvire& duvire, const config::DuvireConfig& config, std::int64_t now_ms) {
    if (!config.cloud_governed())
        return "Not connected to a household";
    const std::string name = config.seat && !text::is_blank(config.seat->garden_name)
                                 ? text::to_valid_utf8(config.seat->garden_name)
                                 : std::string("your household");
    const json::Value seat = duvire.seat_status();
    const json::Value* error = seat.find("last_error");
    if (error && error->is_string())
        return fmt::format("Connected to {} \u00b7 {}", name, first_words(error->as_string(), 5));
    if (const std::optional<std::int64_t> synced = sync_instant(seat.find("last_sync_ms")))
        return fmt::format("Connected to {} \u00b7 synced {}", name, ago(*synced, now_ms));
    return fmt::format("Connected to {}", name);
}

} // namespace

bool intervention_shown(int overlay_mode, const monitor::MonitorStatus& status) {
    return overlay_mode != 0 || status.showing.has_value();
}

MenuReading read_menu(TrayDuvire& duvire, std::int64_t now_ms, int overlay_mode, const OffsetAt& offset_at) {
    const config::DuvireConfig config = duvire.config();
    const monitor::MonitorStatus status = duvire.status();
    MenuReading reading;
    reading.status = status_line(config, status, offset_at);
    reading.judge = judge_line(config);
    reading.garden = household_line(duvire, config, now_ms);
    // The gate is asked only when a pause could be offered at all.
    const bool may_pause = config.setup_complete && status.running && duvire.require_pause().ok();
    reading.pause15 = may_pause && !status.paused;
    reading.pause60 = reading.pause15;
    reading.resume = status.paused;
    reading.sync = config.cloud_governed();
    reading.quit = !intervention_shown(overlay_mode, status);
    return reading;
}

} // namespace omba::tray
