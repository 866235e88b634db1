#include "duvire/gate/local_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "access/password_record.h"
#include "access/schedule_windows.h"
#include "access/sentence.h"
#include "base/io/files.h"
#include "base/saturating.h"
#include "base/text/white_space.h"
#include "duvire/config/atomic_write.h"
#include "duvire/config/gate_mirror.h"

namespace omba::gate {

namespace {

constexpr std::string_view kManaged = "managed: this Duvire is managed in the Omba portal";
constexpr std::string_view kLocked = "locked: unlock settings first";
constexpr std::size_t kGateFileCap = 1 << 20;
constexpr std::int64_t kMinuteMs = 60000;

// The delayed-access window of a request made at `requested`. Values from the
// files are used as they stand, so every sum and product saturates.
struct DelayWindow {
    std::int64_t opens = 0;
    std::int64_t closes = 0;
};

DelayWindow delay_window(const access::AccessSettings& access, std::int64_t requested) {
    const std::int64_t opens = saturating_add(requested, saturating_minutes_ms(access.delay_mins));
    return DelayWindow{opens, saturating_add(opens, saturating_minutes_ms(access.window_mins))};
}

GateFile read_gate_file(const std::filesystem::path& path) {
    Result<std::string> text = io::read_file(path, kGateFileCap);
    if (!text.ok())
        return {};
    Result<GateFile> file = json::read_text<GateFile>(*text);
    return file.ok() ? *file : GateFile{};
}

std::optional<crypto::SymmetricKey> decode_key(std::string_view b64) {
    Result<crypto::Bytes> bytes = crypto::from_base64(b64);
    if (!bytes.ok() || bytes->size() != crypto::SymmetricKey().size())
        return std::nullopt;
    crypto::SymmetricKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

} // namespace

UsableMethods usable_methods(const config::DuvireConfig& config) {
    const access::AccessSettings& a = config.access;
    return UsableMethods{a.password_enabled && config.password.has_value(),
                         a.sentence_enabled && config.sentence.has_value(), a.delayed_enabled,
                         a.scheduled_enabled && !a.schedules.empty()};
}

bool gate_guarded(const config::DuvireConfig& config) {
    return config.setup_complete && usable_methods(config).any();
}

LocalGate::LocalGate(std::filesystem::path path, std::shared_ptr<config::ConfigStore> store, const Clock& clock,
                     const access::LocalZone& zone)
    : m_path(std::move(path)), m_store(std::move(store)), m_clock(clock), m_zone(zone) {}

std::unique_ptr<LocalGate> LocalGate::open(std::filesystem::path path, std::shared_ptr<config::ConfigStore> store,
                                           std::shared_ptr<config::CredentialStore> credentials, const Clock& clock,
                                           const access::LocalZone& zone) {
    std::unique_ptr<LocalGate> gate(new LocalGate(std::move(path), std::move(store), clock, zone));
    io::remove_stale_temporaries(gate->m_path);
    GateFile file = read_gate_file(gate->m_path);

    // The store's key wins; an older file's key is moved into the store; else
    // a new key. When the store cannot be read at all, nothing is put into it
    // (it may hold a key we could not see) and the key lives in memory only.
    Result<std::optional<std::string>> stored =
        credentials ? credentials->get(kGateKeyItem) : Result<std::optional<std::string>>(Error("no store"));
    std::optional<crypto::SymmetricKey> key;
    if (stored.ok() && stored->has_value())
        key = decode_key(**stored);
    bool from_store = key.has_value();
    if (!key && !file.key_b64.empty())
        key = decode_key(file.key_b64);
    if (!key)
        key = crypto::generate_symmetric_key();
    gate->m_key = *key;

    bool key_safe = from_store;
    if (!from_store && stored.ok())
        key_safe = credentials->put(kGateKeyItem, crypto::to_base64(*key)).ok();
    // The file's copy of the key goes only once the store holds it, so a
    // failed put never loses the key that older tickets were sealed with.
    if (key_safe && (!file.key_b64.empty() || !from_store)) {
        file.key_b64.clear();
        (void)config::write_atomic(gate->m_path, file);
    }
    *gate->m_file.lock() = std::move(file);
    return gate;
}

Status LocalGate::write_file_locked(const GateFile& file) const {
    return config::write_atomic(m_path, file);
}

Status LocalGate::write_delay_request_locked(GateFile& file, std::optional<std::int64_t> requested_at) const {
    // The file is the truth: when it cannot be written, memory keeps the old
    // request so a failed write neither consumes nor invents a window.
    const std::optional<std::int64_t> before = file.delayed_requested_at_ms;
    file.delayed_requested_at_ms = requested_at;
    Status status = write_file_locked(file);
    if (!status.ok())
        file.delayed_requested_at_ms = before;
    return status;
}

std::optional<LocalGate::Session> LocalGate::session_open(std::int64_t now) const {
    return m_session.with_locked([&](const Session& s) -> std::optional<Session> {
        if (s.open_until_ms && now < *s.open_until_ms)
            return s;
        return std::nullopt;
    });
}

void LocalGate::open_session(std::int64_t until, std::string method) {
    *m_session.lock() = Session{until, std::move(method)};
}

void LocalGate::fail(std::int64_t now) {
    m_file.with_locked([&](GateFile& file) {
        // The count comes from the file and may hold anything: it saturates,
        // so a huge stored count still ends in a lockout, never wraps to 0.
        if (file.failures < std::numeric_limits<std::uint32_t>::max())
            ++file.failures;
        if (file.failures >= kWrongTriesBeforeLockout) {
            file.failures = 0;
            file.locked_out_until_ms = saturating_add(now, kLockoutMs);
        }
        (void)write_file_locked(file);
    });
}

access::GateState LocalGate::state_at(const config::DuvireConfig& config, std::int64_t now) {
    const GateFile file = *m_file.lock();
    const UsableMethods usable = usable_methods(config);
    access::GateState out;
    if (usable.password)
        out.methods.emplace_back("password");
    if (usable.sentence)
        out.methods.emplace_back("sentence");
    if (usable.delay)
        out.methods.emplace_back("delay");
    if (usable.schedule)
        out.methods.emplace_back("schedule");
    if (std::optional<Session> session = session_open(now))
        out.open_until_ms = session->open_until_ms;
    if (file.delayed_requested_at_ms) {
        const DelayWindow window = delay_window(config.access, *file.delayed_requested_at_ms);
        if (now < window.closes)
            out.delay_ready_ms = window.opens;
    }
    if (file.locked_out_until_ms && *file.locked_out_until_ms > now)
        out.locked_out_until_ms = file.locked_out_until_ms;
    out.cloud_governed = config.cloud_governed();
    return out;
}

access::GateState LocalGate::state() {
    return state_at(m_store->load(), m_clock.now_ms());
}

Result<std::string> LocalGate::check_secret(const config::DuvireConfig& config, std::string_view method,
                                            std::string_view secret, std::int64_t now) {
    if (method == "password") {
        if (!config.access.password_enabled)
            return Error("The password method is disabled.");
        if (!config.password)
            return Error("No password is set.");
        if (access::verify_record(*config.password, secret))
            return std::string("password");
        fail(now);
        return Error("Wrong password.");
    }
    if (!config.access.sentence_enabled)
        return Error("The pass-sentence method is disabled.");
    if (!config.sentence)
        return Error("No pass-sentence is set.");
    if (access::verify_record(*config.sentence, access::normalize_sentence(secret)))
        return std::string("sentence");
    fail(now);
    return Error("Not the right sentence.");
}

Result<std::string> LocalGate::window_method(const config::DuvireConfig& config, std::int64_t now,
                                             std::int64_t& until) {
    const access::AccessSettings& access = config.access;
    if (access.delayed_enabled) {
        // The request is judged and used up in one hold of the file, so a
        // request cancelled or made anew meanwhile is never the one consumed.
        // It is used up only when the file says so: a failed write puts it
        // back, so the person can still use the window.
        std::optional<DelayWindow> used;
        Status written = m_file.with_locked([&](GateFile& file) -> Status {
            if (!file.delayed_requested_at_ms)
                return ok();
            const DelayWindow window = delay_window(access, *file.delayed_requested_at_ms);
            if (now < window.opens || window.closes <= now)
                return ok();
            OMBA_TRY(write_delay_request_locked(file, std::nullopt));
            used = window;
            return ok();
        });
        if (!written.ok())
            return std::move(written).error();
        if (used) {
            until = std::min(until, std::max(saturating_add(now, kShortestDelayedSessionMs), used->closes));
            return std::string("delay");
        }
    }
    if (access.scheduled_enabled) {
        const access::ScheduleWindows windows = access::schedule_windows(access.schedules, now, m_zone);
        if (windows.open) {
            if (windows.end_ms)
                until = std::min(until, *windows.end_ms);
            return std::string("schedule");
        }
    }
    return Error("The access window is not open.");
}

Result<access::GateTicket> LocalGate::unlock(std::string_view action, std::string_view method,
                                             std::string_view secret) {
    const config::DuvireConfig config = m_store->load();
    if (config.cloud_governed())
        return Error(std::string(kManaged));
    // Held from the lockout check through the failure count; the scrypt check
    // runs under it on purpose, so guesses are tried one at a time.
    std::lock_guard<std::mutex> attempt(m_attempt);
    const std::int64_t now = m_clock.now_ms();
    std::int64_t until = saturating_add(now, kSessionMs);

    if (!gate_guarded(config)) {
        open_session(until, "open");
        return access::mint_ticket(m_key, action, "open", now, until);
    }
    const std::optional<std::int64_t> locked_until = m_file.lock()->locked_out_until_ms;
    if (locked_until && now < *locked_until) {
        const std::int64_t minutes = std::max<std::int64_t>(1, (*locked_until - now) / kMinuteMs);
        return Error(fmt::format("Too many wrong tries; try again in {} min.", minutes));
    }

    Result<std::string> used = Error("");
    if (method == "password" || method == "sentence")
        used = check_secret(config, method, secret, now);
    else if (method == "schedule" || method == "timed" || method == "delay")
        used = window_method(config, now, until);
    else
        return Error(fmt::format("unknown access method: {}", method));
    if (!used.ok())
        return std::move(used).error();

    m_file.with_locked([&](GateFile& file) {
        if (file.failures != 0) {
            file.failures = 0;
            (void)write_file_locked(file);
        }
    });
    open_session(until, *used);
    return access::mint_ticket(m_key, action, *used, now, until);
}

Result<access::GateState> LocalGate::request_delay() {
    const config::DuvireConfig config = m_store->load();
    if (config.cloud_governed())
        return Error(std::string(kManaged));
    if (!config.access.delayed_enabled)
        return Error("Delayed access is not enabled.");
    const std::int64_t now = m_clock.now_ms();
    Status written = m_file.with_locked([&](GateFile& file) -> Status {
        const std::optional<std::int64_t> before = file.delayed_requested_at_ms;
        if (before && now < delay_window(config.access, *before).closes)
            return ok(); // still waiting or open: the first request stands
        return write_delay_request_locked(file, now);
    });
    if (!written.ok())
        return std::move(written).error();
    return state_at(config, now);
}

Result<access::GateState> LocalGate::cancel_delay() {
    Status written = m_file.with_locked([&](GateFile& file) -> Status {
        if (!file.delayed_requested_at_ms)
            return ok();
        return write_delay_request_locked(file, std::nullopt);
    });
    if (!written.ok())
        return std::move(written).error();
    return state();
}

access::GateState LocalGate::lock() {
    *m_session.lock() = Session{};
    return state();
}

Result<access::GateState> LocalGate::configure(const json::Value& change,
                                               const std::optional<access::GateTicket>& ticket) {
    const config::DuvireConfig config = m_store->load();
    if (config.cloud_governed())
        return Error(std::string(kManaged));
    if (gate_guarded(config)) {
        const bool allowed =
            session_open(m_clock.now_ms()).has_value() || (ticket && verify(*ticket, "configure_gate"));
        if (!allowed)
            return Error(std::string(kLocked));
    }
    OMBA_TRY(m_store->update(config::gate_change_edit(change, config::GateChecks::Refuse)));
    if (!m_store->load().access.delayed_enabled)
        (void)cancel_delay();
    return state();
}

Result<access::GateTicket> LocalGate::ticket_for(std::string_view action) {
    const config::DuvireConfig config = m_store->load();
    if (config.setup_complete && config.cloud_governed()) {
        const std::string& garden = config.seat->garden_name;
        return Error(fmt::format("managed: this Duvire is managed by {} — change it in the Omba portal",
                                 text::is_blank(garden) ? std::string("your garden") : garden));
    }
    const std::int64_t now = m_clock.now_ms();
    if (!gate_guarded(config))
        return access::mint_ticket(m_key, action, "open", now, saturating_add(now, kTicketLifeMs));
    std::optional<Session> session = session_open(now);
    if (!session)
        return Error(std::string(kLocked));
    return access::mint_ticket(m_key, action, session->method, now,
                               std::min(*session->open_until_ms, saturating_add(now, kTicketLifeMs)));
}

bool LocalGate::verify(const access::GateTicket& ticket, std::string_view action) {
    return access::verify_ticket(m_key, ticket, action, m_clock.now_ms());
}

std::optional<std::int64_t> LocalGate::delayed_requested_at() {
    return m_file.lock()->delayed_requested_at_ms;
}

} // namespace omba::gate
