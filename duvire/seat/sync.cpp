#include "duvire/seat/sync.h"

#include <cstdio>
#include <utility>

#include "base/json/json.h"
#include "base/text/white_space.h"
#include "base/thread/thread.h"
#include "duvire/config/governed.h"
#include "duvire/seat/policy.h"

namespace omba::seat {

namespace {

constexpr int64_t kFirstTickMs = 3'000;
constexpr int64_t kTickMs = 60'000;
constexpr std::string_view kUnpairRefused = "managed: unpair this device from the Omba portal";

json::Value unpaired(bool was_revoked) {
    json::Object out;
    out.set("paired", json::Value(false));
    if (was_revoked)
        out.set("revoked", json::Value(true));
    return json::Value(std::move(out));
}

/// What the engine is built from: a policy that changes neither leaves the
/// engine, its rung, timeline and ledger in place.
struct ArmedFrom {
    std::string governed_hash;
    bool decider_delivered = false;

    explicit ArmedFrom(const config::DuvireConfig& settings)
        : governed_hash(config::governed_from_config(settings).hash()),
          decider_delivered(settings.cloud_policy && settings.cloud_policy->decider_delivered) {}
    bool operator==(const ArmedFrom&) const = default;
};

/// Step 3 of a tick. None when the tick goes on to the heartbeat; else its answer.
std::optional<Result<json::Value>> sync_policy(SeatHost& host, const config::DuvireConfig& settings,
                                               const json::Value& args) {
    Result<json::Value> reply =
        convex_call(settings.seat->convex_url, "query", "seats:getPolicy", args, host.seat_options().calls);
    if (!reply.ok()) {
        std::string text = call_failed(host, "policy fetch", reply.error());
        if (text == "revoked")
            return Result<json::Value>(unpaired(true));
        return Result<json::Value>(Error(std::move(text)));
    }
    const uint64_t version = policy_version(reply->find("policyVersion"));
    if (settings.cloud_policy && settings.cloud_policy->version != 0 && settings.cloud_policy->version == version)
        return std::nullopt;

    std::optional<ArmedFrom> before;
    Result<config::DuvireConfig> saved = host.settings().update([&](config::DuvireConfig& current) {
        before.emplace(current);
        (void)apply_policy(current, *reply, host.seat_options().clock->now_ms());
        return ok();
    });
    if (!saved.ok())
        return Result<json::Value>(Error(std::move(saved).error().message));
    if (!before || !(*before == ArmedFrom(*saved)))
        host.rearm();
    return std::nullopt;
}

} // namespace

json::Value heartbeat_status(const config::DuvireConfig& settings, const monitor::MonitorStatus& status,
                             bool protection_applied, std::string_view app_version) {
    json::Array permissions;
    for (const platform::Permission& permission : status.permissions)
        permissions.push_back(json::to_value(permission));
    json::Object out;
    out.set("appVersion", json::Value(app_version));
    out.set("decider", json::Value(settings.decider.id()));
    out.set("holding", json::Value(status.holding));
    out.set("judgeReady", json::Value(status.judge_ready));
    out.set("llmMode", json::Value(settings.llm_mode == config::LlmMode::Unsure ? "unsure" : "off"));
    out.set("paused", json::Value(status.paused));
    out.set("permissions", json::Value(std::move(permissions)));
    out.set("policyVersion", settings.cloud_policy ? json::Value(settings.cloud_policy->version) : json::Value());
    out.set("protectionLevel", json::to_value(settings.protection.level));
    out.set("running", json::Value(status.running));
    out.set("settingsHash", json::Value(config::governed_from_config(settings).hash()));
    out.set("sighted", json::Value(status.sighted));
    out.set("tamperResistance", json::Value(protection_applied));
    return json::Value(std::move(out));
}

Result<json::Value> tick(SeatHost& host, bool fetch_policy) {
    // 1.-2. The credential and the arguments every call takes.
    const config::DuvireConfig settings = host.settings().load();
    const std::optional<wire::SeatCredential> seat = credential(settings);
    if (!seat)
        return unpaired(false);
    const json::Value args = creds(*seat);

    // 3. The policy, applied only when its version changed.
    if (fetch_policy)
        if (std::optional<Result<json::Value>> answer = sync_policy(host, settings, args))
            return std::move(*answer);

    // 4.-6. The heartbeat, from the settings as they are now.
    const config::DuvireConfig current = host.settings().load();
    json::Object extra;
    extra.set("platform", json::Value("macos"));
    extra.set("status",
              heartbeat_status(current, host.monitor_status(), host.protection_applied(), host.app_version()));
    Result<json::Value> sent = convex_call(seat->convex_url, "mutation", "seats:heartbeat",
                                           with(args, json::Value(std::move(extra))), host.seat_options().calls);
    if (!sent.ok()) {
        std::string text = call_failed(host, "heartbeat", sent.error());
        if (text == "revoked")
            return unpaired(true);
        return Error(std::move(text));
    }

    // 7. A successful sync.
    const int64_t now = host.seat_options().clock->now_ms();
    host.link().record_sync(now);
    json::Object out;
    out.set("paired", json::Value(true));
    out.set("policy_version", current.cloud_policy ? json::Value(current.cloud_policy->version) : json::Value());
    out.set("synced_at_ms", json::Value(now));
    return json::Value(std::move(out));
}

std::string call_failed(SeatHost& host, std::string_view step, const Error& error) {
    if (is_revoked(error)) {
        revoked(host);
        return "revoked";
    }
    std::string text = std::string(step) + ": " + error.message;
    host.link().record_failure(text);
    return text;
}

void revoked(SeatHost& host) {
    // One update, so an edit saved while the revocation runs is not lost.
    (void)host.settings().update([](config::DuvireConfig& settings) {
        apply_revocation(settings);
        return ok();
    });
    host.link().record_revocation(host.seat_options().clock->now_ms());
    host.rearm();
}

void apply_revocation(config::DuvireConfig& settings) {
    const std::optional<config::CloudPolicyMeta> policy = std::exchange(settings.cloud_policy, std::nullopt);
    const bool decider_key = policy && policy->decider_key_from_cloud;
    const bool llm_key = policy && policy->llm_key_from_cloud;
    settings.seat.reset();
    if (decider_key)
        settings.decider.api_key.clear();
    // The relayed decision service exists only through a seat.
    if (settings.decider.provider == config::DeciderProvider::Omba)
        settings.decider = config::DeciderConfig::defaults();
    if (settings.llm && llm_key)
        settings.llm->api_key.clear();
}

json::Value seat_status(SeatHost& host) {
    const config::DuvireConfig settings = host.settings().load();
    const SeatStatus status = host.link().status();
    const auto optional_int = [](const std::optional<int64_t>& v) { return v ? json::Value(*v) : json::Value(); };
    json::Object out;
    out.set("garden_name", settings.seat ? json::Value(settings.seat->garden_name) : json::Value());
    out.set("last_error", status.last_error ? json::Value(*status.last_error) : json::Value());
    out.set("last_sync_ms", optional_int(status.last_sync_ms));
    out.set("paired", json::Value(credential(settings).has_value()));
    out.set("policy", settings.cloud_policy ? json::to_value(*settings.cloud_policy) : json::Value());
    out.set("revoked_at_ms", optional_int(status.revoked_at_ms));
    out.set("seat_id", settings.seat ? json::Value(settings.seat->seat_id) : json::Value());
    return json::Value(std::move(out));
}

Result<config::DuvireConfig> set_seat(const std::shared_ptr<SeatHost>& host, std::optional<config::SeatConfig> seat) {
    // 1. Only the household unpairs a usable seat.
    if (!seat && credential(host->settings().load()))
        return Error(std::string(kUnpairRefused));
    // 2. A new seat's policy is applied by the first tick, whatever its version.
    const auto pair_with = [&](config::DuvireConfig& settings) {
        settings.seat = seat;
        if (seat)
            settings.cloud_policy = config::CloudPolicyMeta{};
        return ok();
    };
    config::DuvireConfig saved = OMBA_TRY(host->settings().update(pair_with));
    // 3. One tick at once; a thread that cannot start waits for the seat thread.
    if (credential(saved)) {
        Result<std::thread> pair = thread::spawn("omba-seat-pair", [host] { (void)tick(*host, true); });
        if (pair.ok())
            pair->detach();
    }
    return saved;
}

void run_seat_thread(SeatHost& host) {
    SeatClock& clock = *host.seat_options().clock;
    if (!clock.sleep_ms(kFirstTickMs))
        return;
    int64_t last_fetch = clock.monotonic_ms();
    (void)tick(host, true);
    while (clock.sleep_ms(kTickMs)) {
        const config::DuvireConfig settings = host.settings().load();
        const bool pending = credential(settings) && (!settings.cloud_policy || settings.cloud_policy->version == 0);
        const int64_t now = clock.monotonic_ms();
        const bool fetch = pending || now - last_fetch >= kTickMs;
        if (fetch)
            last_fetch = now;
        (void)tick(host, fetch);
    }
}

void start_seat_sync(std::shared_ptr<SeatHost> host, std::atomic<bool>& started) {
    if (started.exchange(true))
        return;
    Result<std::thread> seat = thread::spawn("omba-seat", [host = std::move(host)] { run_seat_thread(*host); });
    if (seat.ok())
        seat->detach();
}

} // namespace omba::seat
