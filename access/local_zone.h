#pragma once

// The machine's local time zone: an instant to a local date and back. The
// gate's weekly windows are local wall-clock times, so daylight-saving changes
// matter: a local time that occurs twice gives its earlier instant, one that
// is skipped gives none.

#include <cstdint>
#include <optional>

namespace omba::access {

/// A local calendar date with its weekday (0 = Sunday ... 6 = Saturday).
struct LocalDate {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    int weekday = 4;

    bool operator==(const LocalDate&) const = default;
};

class LocalZone {
public:
    virtual ~LocalZone() = default;
    /// The local date at `instant_ms` (milliseconds since the Unix epoch).
    virtual LocalDate date_of(std::int64_t instant_ms) const = 0;
    /// Milliseconds since the Unix epoch of `date` at hour:minute:00 local
    /// time; the earlier instant when that time occurs twice, none when it is
    /// skipped. The weekday of `date` is not read.
    virtual std::optional<std::int64_t> instant_of(const LocalDate& date, int hour, int minute) const = 0;

    /// `date` moved by `days` calendar days, weekday included.
    static LocalDate add_days(const LocalDate& date, int days);
};

/// The zone the C library reads from `TZ` (or the system's setting). The
/// environment is read again on each call, so a test may change `TZ`.
class SystemZone final : public LocalZone {
public:
    LocalDate date_of(std::int64_t instant_ms) const override;
    std::optional<std::int64_t> instant_of(const LocalDate& date, int hour, int minute) const override;
    /// A process-wide instance for callers that need a reference.
    static const SystemZone& instance();
};

/// A zone with one fixed offset from UTC, for tests.
class FixedZone final : public LocalZone {
public:
    explicit FixedZone(std::int64_t offset_secs = 0) : m_offset_secs(offset_secs) {}
    LocalDate date_of(std::int64_t instant_ms) const override;
    std::optional<std::int64_t> instant_of(const LocalDate& date, int hour, int minute) const override;

private:
    std::int64_t m_offset_secs; // local time minus UTC
};

} // namespace omba::access
