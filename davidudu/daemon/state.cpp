#include "davidudu/daemon/state.h"

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "davidudu/common/state_file.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/files.h"
#include "davidudu/common/log.h"
#include "davidudu/common/tamper_event.h"

namespace omba::davidudu::daemon {

namespace {

constexpr size_t kGateKeyBytes = 32;

template <class T> T load_logged(const Paths& paths, std::string_view name, Unreadable unreadable = Unreadable::Leave) {
    Loaded<T> loaded = load_state_file<T>(paths.state_file(name), unreadable);
    if (loaded.failed())
        log(set_aside_line(name, loaded.error));
    return std::move(loaded.record);
}

void save_logged(const Paths& paths, std::string_view name, const std::string& text) {
    Status saved = write_atomic(paths.state_file(name), text);
    if (!saved.ok())
        log("could not save " + std::string(name) + ": " + saved.error().message);
}

bool key_usable(const std::string& key_b64) {
    Result<crypto::Bytes> key = crypto::from_base64(key_b64);
    return key.ok() && key->size() == kGateKeyBytes;
}

} // namespace

DaviduduState DaviduduState::load(const Paths& paths, int64_t now_ms) {
    DaviduduState state;
    state.paths = paths;
    // An unreadable gate file is set aside too: the fresh key below is saved
    // at once and would otherwise overwrite it unseen.
    state.gate = load_logged<GateFile>(paths, "gate.json", Unreadable::SetAside);
    bool save = false;
    if (!key_usable(state.gate.key_b64)) {
        state.gate.key_b64 = crypto::to_base64(crypto::random_bytes(kGateKeyBytes));
        save = true;
    }
    state.approved = load_logged<Approved>(paths, "settings.json");
    state.policy = load_logged<protect::ProtectionPolicy>(paths, "policy.json");
    state.seat_queue = load_logged<SeatQueue>(paths, "tamper-queue.json");
    state.gate_saved_ms = now_ms;
    // No household seat is held in this build, so the gate is governed locally.
    if (state.gate.cloud_governed) {
        state.gate.cloud_governed = false;
        save = true;
    }
    if (save)
        state.save_gate(now_ms);
    return state;
}

void DaviduduState::save_gate(int64_t now_ms) {
    gate_saved_ms = now_ms;
    save_logged(paths, "gate.json", write_gate_file(gate));
}

void DaviduduState::save_settings(const json::Value& proposed) {
    approved.approve(proposed);
    settings_mismatch_hash.reset();
    save_logged(paths, "settings.json", json::to_text(approved, json::Layout::Pretty));
}

void DaviduduState::save_policy() {
    save_logged(paths, "policy.json", json::to_text(policy, json::Layout::Pretty));
}

void DaviduduState::save_tamper_queue() {
    save_logged(paths, "tamper-queue.json", json::to_text(seat_queue, json::Layout::Pretty));
}

void DaviduduState::record_tamper(protect::TamperEvent event) {
    log("tamper: " + std::string(tamper_kind_name(event.kind)) + " \u2014 " + event.detail +
        (event.repaired ? " (repaired)" : ""));
    if (recent_tamper.size() >= kRecentTamper)
        recent_tamper.pop_front();
    recent_tamper.push_back(event);
    seat_queue.add(event);
    ++push_seq;
    pushed_tamper.emplace_back(push_seq, std::move(event));
    while (pushed_tamper.size() > kPushedTamper)
        pushed_tamper.pop_front();
    save_tamper_queue();
}

protect::ProtectorStatus DaviduduState::protector_status() const {
    protect::ProtectorStatus status;
    status.present = true;
    status.kind = "davidudu " + std::string(kVersion) + " (" + platform_description + ")";
    status.version = std::string(kVersion);
    status.policy_version = policy.version;
    status.level = policy.level;
    status.needs = needs;
    return status;
}

} // namespace omba::davidudu::daemon
