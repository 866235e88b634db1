#include "davidudu/daemon/state.h"

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/files.h"
#include "davidudu/common/log.h"
#include "davidudu/common/state_file.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/dns/refresh.h"
#include "domaindb/pinned_key.h"

namespace omba::davidudu::daemon {

namespace {

constexpr size_t kGateKeyBytes = 32;

// A file that did not read is set aside before anything can be written over
// it; one that could not be is named in `kept`, and its saves are refused.
template <class T> T load_logged(const Paths& paths, std::string_view name, std::set<std::string, std::less<>>& kept) {
    Loaded<T> loaded = load_state_file<T>(paths.state_file(name));
    if (loaded.failed())
        log(set_aside_line(name, loaded.error, loaded.kept));
    if (loaded.kept)
        kept.emplace(name);
    return std::move(loaded.record);
}

void save_logged(const DaviduduState& state, std::string_view name, const std::string& text) {
    if (state.kept_unread.contains(name)) {
        log("could not save " + std::string(name) + ": the file that did not read is still in its place");
        return;
    }
    Status saved = write_atomic(state.paths.state_file(name), text);
    if (!saved.ok())
        log("could not save " + std::string(name) + ": " + saved.error().message);
}

bool key_usable(const std::string& key_b64) {
    Result<crypto::Bytes> key = crypto::from_base64(key_b64);
    return key.ok() && key->size() == kGateKeyBytes;
}

} // namespace

DaviduduState DaviduduState::load(const Paths& paths, std::unique_ptr<platform::Platform> platform,
                                  const WatchdogTimings& timings, int64_t now_ms) {
    DaviduduState state;
    state.paths = paths;
    state.platform = std::move(platform);
    // Every file that does not read is set aside: the fresh key below, for
    // one, is saved at once and would otherwise overwrite the gate unseen.
    state.gate = load_logged<GateFile>(paths, "gate.json", state.kept_unread);
    bool save = false;
    if (!key_usable(state.gate.key_b64)) {
        state.gate.key_b64 = crypto::to_base64(crypto::random_bytes(kGateKeyBytes));
        save = true;
    }
    state.seat = load_logged<std::optional<wire::SeatCredential>>(paths, "seat.json", state.kept_unread);
    state.approved = load_logged<Approved>(paths, "settings.json", state.kept_unread);
    state.policy = load_logged<protect::ProtectionPolicy>(paths, "policy.json", state.kept_unread);
    state.seat_queue = load_logged<SeatQueue>(paths, "tamper-queue.json", state.kept_unread);
    state.gate_saved_ms = now_ms;
    state.watchdog.timings = timings;
    state.watchdog.session_start_ms = now_ms;
    if (state.seat)
        state.kick_seat();
    if (state.gate.cloud_governed != state.seat.has_value()) {
        state.gate.cloud_governed = state.seat.has_value();
        save = true;
    }
    if (save)
        state.save_gate(now_ms);
    return state;
}

void DaviduduState::kick_seat() {
    seat_kick = true;
    seat_bell->ring();
}

void DaviduduState::save_gate(int64_t now_ms) {
    gate_saved_ms = now_ms;
    save_logged(*this, "gate.json", write_gate_file(gate));
}

void DaviduduState::save_seat(std::optional<wire::SeatCredential> new_seat, int64_t now_ms) {
    gate.cloud_governed = new_seat.has_value();
    save_gate(now_ms);
    seat = std::move(new_seat);
    save_logged(*this, "seat.json", seat ? json::to_text(*seat, json::Layout::Pretty) : std::string("null"));
    if (seat)
        kick_seat();
    else
        seat_kick = false;
    recompute_needs();
}

void DaviduduState::save_settings(const json::Value& proposed) {
    approved.approve(proposed);
    settings_mismatch_hash.reset();
    save_logged(*this, "settings.json", json::to_text(approved, json::Layout::Pretty));
}

void DaviduduState::save_policy() {
    save_logged(*this, "policy.json", json::to_text(policy, json::Layout::Pretty));
}

void DaviduduState::save_tamper_queue() {
    save_logged(*this, "tamper-queue.json", json::to_text(seat_queue, json::Layout::Pretty));
}

void DaviduduState::record_tamper(protect::TamperEvent event) {
    log("tamper: " + std::string(tamper_kind_name(event.kind)) + " \u2014 " + event.detail +
        (event.repaired ? " (repaired)" : ""));
    if (recent_tamper.size() >= kRecentTamper)
        recent_tamper.pop_front();
    recent_tamper.push_back(event);
    seat_queue.add(event);
    pushed_tamper.record(std::move(event));
    save_tamper_queue();
}

void DaviduduState::run_effects(Effects effects) {
    for (Effect& wanted : effects) {
        if (auto* tamper = std::get_if<effect::Tamper>(&wanted)) {
            record_tamper(std::move(tamper->event));
        } else if (std::holds_alternative<effect::Relaunch>(wanted)) {
            if (!console_user)
                continue;
            Result<std::string> how = platform->relaunch_duvire(*console_user);
            if (how.ok())
                log("relaunched the Duvire for " + console_user->name + " (" + *how + ")");
            else
                log("relaunching the Duvire failed: " + how.error().message);
        } else if (auto* show = std::get_if<effect::ShowShield>(&wanted)) {
            if (!console_user)
                continue;
            Status shown = platform->show_shield(*console_user, show->text);
            shield_shown = shown.ok();
            if (!shown.ok())
                log("the shield failed: " + shown.error().message);
            shield_text = std::move(show->text);
            next_shield_check_ms = 0;
        } else {
            shield_text.reset();
            Status hidden = platform->hide_shield();
            if (!hidden.ok())
                log("unshield: " + hidden.error().message);
        }
    }
}

void DaviduduState::refresh() {
    dns::RefreshInputs inputs;
    inputs.policy = policy;
    inputs.state_dir = paths.state_dir;
    inputs.resolver = resolver.get();
    inputs.resolver_listening = resolver_listening;
    inputs.seat_held = seat.has_value();
    inputs.relaunch_after_ms = watchdog.timings.relaunch_after_ms;
    inputs.relaunch_attempts = watchdog.timings.relaunch_attempts;
    inputs.platform_apply = [this](const protect::ProtectionPolicy& applied, protect::ProtectionReport& out) {
        platform->apply(applied, out.items);
    };
    inputs.log = [](const std::string& line) { log(line); };
    inputs.pinned_key = domaindb::built_in_pinned_key();
    report = dns::refresh_filter_and_report(inputs, device_db);
    recompute_needs();
}

void DaviduduState::recompute_needs() {
    needs = dns::needs_of(report);
}

protect::ProtectorStatus DaviduduState::protector_status() const {
    protect::ProtectorStatus status;
    status.present = true;
    status.kind = "davidudu " + std::string(kVersion) + " (" + platform->describe() + ")";
    status.version = std::string(kVersion);
    status.policy_version = policy.version;
    status.level = policy.level;
    status.needs = needs;
    return status;
}

} // namespace omba::davidudu::daemon
