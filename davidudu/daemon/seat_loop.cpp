#include "davidudu/daemon/seat_loop.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <utility>

#include "base/io/files.h"
#include "base/thread/thread.h"
#include "davidudu/common/files.h"
#include "davidudu/common/log.h"
#include "davidudu/daemon/lockdown_requests.h"
#include "davidudu/daemon/state.h"
#include "davidudu/lockdown/command.h"
#include "davidudu/lockdown/seal.h"

namespace omba::davidudu::daemon {

namespace {

namespace fs = std::filesystem;

/// A failed seal is tried again this long after.
constexpr int64_t kSealRetryMs = 21600000;
constexpr size_t kKeyIdFileLimit = 65536;

bool file_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

/// The disk key to hand to the household: while Lockdown is on and no escrow
/// marker exists, the braced key id of "bitlocker.id" and the recovery key.
std::optional<seat::EscrowPair> escrow_pair(const Paths& paths) {
    const lockdown::LockdownPaths files = lockdown::LockdownPaths::under(paths.state_dir);
    if (!lockdown::lockdown_is_on(paths.state_dir) || file_exists(files.bitlocker_escrowed))
        return std::nullopt;
    Result<std::string> id_text = io::read_file(files.bitlocker_id, kKeyIdFileLimit);
    if (!id_text.ok())
        return std::nullopt;
    std::optional<std::string> key_id = seat::escrow_key_id(*id_text);
    std::optional<std::string> recovery_key = lockdown::read_recovery_key(paths.state_dir);
    if (!key_id || !recovery_key)
        return std::nullopt;
    return seat::EscrowPair{std::move(*key_id), std::move(*recovery_key)};
}

void apply_escrow(DaviduduState& state, const seat::SeatRoundInput& input, const Result<json::Value>& escrow,
                  int64_t now_ms) {
    if (!escrow.ok()) {
        log("storing the BitLocker recovery key with the household failed (kept for later): " + escrow.error().message);
        return;
    }
    const std::string& key_id = input.escrow->key_id;
    log("the household holds Omba's BitLocker recovery key " + key_id);
    const lockdown::LockdownPaths files = lockdown::LockdownPaths::under(state.paths.state_dir);
    (void)write_atomic(files.bitlocker_escrowed, seat::escrowed_marker(key_id, now_ms));
}

/// Once the household holds the key: the other keys go, at most every six
/// hours after a failed attempt.
void seal_disk(DaviduduState& state, int64_t now_ms) {
    const lockdown::LockdownPaths files = lockdown::LockdownPaths::under(state.paths.state_dir);
    if (!lockdown::lockdown_is_on(state.paths.state_dir) || !file_exists(files.bitlocker_escrowed) ||
        file_exists(files.bitlocker_sealed) || now_ms < state.next_seal_attempt_ms)
        return;
    std::optional<std::string> recovery_key = lockdown::read_recovery_key(state.paths.state_dir);
    if (!recovery_key)
        return;
    lockdown::Secrets secrets;
    secrets.recovery_key = std::move(recovery_key);
    const lockdown::Outcome outcome =
        run_plan(state.paths.dev, state.lockdown_runner, lockdown::build_seal_plan(files).steps, secrets);
    log("bitlocker seal: " + outcome.summary());
    if (!outcome.completed)
        state.next_seal_attempt_ms = now_ms + kSealRetryMs;
    state.refresh();
}

void apply_household_policy(DaviduduState& state, const json::Value& answer) {
    std::optional<protect::ProtectionPolicy> policy = seat::household_protection(answer);
    if (!policy)
        return;
    const bool changed = !state.household_policy || *state.household_policy != *policy;
    state.household_policy = policy;
    if (!changed || *policy == state.policy)
        return;
    log("household protection v" + std::to_string(policy->version) + " (" +
        std::string(protect::level_name(policy->level)) + ") put in force");
    state.policy = std::move(*policy);
    state.save_policy();
    state.refresh();
}

} // namespace

std::optional<SeatRoundPlan> build_seat_round(DaviduduState& state, int64_t now_ms) {
    if (!state.seat)
        return std::nullopt;
    state.seat_kick = false;
    SeatRoundPlan plan;
    seat::SeatRoundInput& input = plan.input;
    input.seat = *state.seat;
    const std::optional<int64_t>& heard = state.watchdog.last_heartbeat_ms;
    input.app_alive = heard && now_ms - *heard < state.watchdog.timings.relaunch_after_ms;
    input.protection_level = state.policy.level;
    input.policy_version = state.policy.version;
    input.needs = state.needs;
    input.app_version = state.duvire_version;
    plan.batch = seat::take_batch(state.seat_queue, now_ms);
    input.events = plan.batch.events;
    input.fetch_policy = state.gate.cloud_governed;
    input.escrow = escrow_pair(state.paths);
    return plan;
}

void apply_seat_round(DaviduduState& state, const SeatRoundPlan& plan, const seat::SeatRoundResult& result,
                      int64_t now_ms) {
    // A seat set or dropped while the calls were out is not this round's to change.
    if (state.seat != plan.input.seat)
        return;
    const bool revoked = (!result.heartbeat.ok() && seat::is_revoked(result.heartbeat.error())) ||
                         (result.policy && !result.policy->ok() && seat::is_revoked(result.policy->error()));
    if (revoked) {
        log("the household removed this device (credential revoked): dropping the seat");
        state.save_seat(std::nullopt, now_ms);
        state.household_policy.reset();
        return;
    }
    if (!result.heartbeat.ok())
        log("seat heartbeat failed: " + result.heartbeat.error().message);
    if (result.events_sent && result.event_count > 0) {
        seat::remove_sent(state.seat_queue, plan.batch);
        state.save_tamper_queue();
    }
    if (result.escrow)
        apply_escrow(state, plan.input, *result.escrow, now_ms);
    seal_disk(state, now_ms);
    if (result.policy && result.policy->ok())
        apply_household_policy(state, result.policy->value());
}

SeatRounds::SeatRounds(SeatContext& context)
    : m_context(context), m_due_ms(context.clock->wall_ms() + context.periods.first_round_ms) {
    SharedState::Lock held = m_context.shared->lock();
    if (!held.poisoned())
        m_kick = held->seat_bell;
}

int64_t SeatRounds::wait_ms() {
    const SeatPeriods& periods = m_context.periods;
    int64_t wait =
        std::clamp<int64_t>(m_due_ms - m_context.clock->wall_ms(), 0, std::max<int64_t>(periods.interval_ms, 0));
    const bool bells = m_context.stop_bell && m_context.stop_bell->valid() && m_kick && m_kick->valid();
    if (!bells)
        wait = std::min(wait, std::max<int64_t>(periods.look_ms, 0));
    return wait;
}

bool SeatRounds::step() {
    const std::array<const io::Doorbell*, 2> bells{m_context.stop_bell, m_kick.get()};
    if (const int64_t wait = wait_ms(); wait > 0)
        m_context.clock->wait_ms(wait, bells);
    if (stop_raised(m_context.stop, m_context.signal_stop))
        return false;
    // Cleared before the kick is read under the lock: a kick that comes after
    // this rings again and ends the next wait.
    if (m_kick)
        m_kick->clear();
    return tick();
}

bool SeatRounds::tick() {
    WatchdogClock& clock = *m_context.clock;
    std::optional<SeatRoundPlan> plan;
    {
        const int64_t now = clock.wall_ms();
        SharedState::Lock held = m_context.shared->lock();
        if (held.poisoned())
            return false;
        if (now < m_due_ms && !held->seat_kick)
            return true;
        m_due_ms = now + m_context.periods.interval_ms;
        plan = build_seat_round(*held, now);
    }
    if (!plan)
        return true;
    // The calls run with the state unlocked: requests and the watchdog go on meanwhile.
    const seat::SeatRoundResult result = seat::round(plan->input, *m_context.transport);
    SharedState::Lock held = m_context.shared->lock();
    if (held.poisoned())
        return false;
    apply_seat_round(*held, *plan, result, clock.wall_ms());
    return true;
}

void seat_loop(SeatContext context) {
    SeatRounds rounds(context);
    while (!stop_raised(context.stop, context.signal_stop))
        if (!rounds.step())
            break;
}

Result<SeatThread> SeatThread::start(SeatContext context) {
    SeatThread started;
    auto body = [context = std::move(context)]() mutable { seat_loop(std::move(context)); };
    auto escaped = [](const std::string& name, const std::string& what) { davidudu::log(name + " failed: " + what); };
    started.m_thread = OMBA_TRY(thread::spawn("davidudu-seat", std::move(body), escaped));
    return started;
}

void SeatThread::join() {
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace omba::davidudu::daemon
