// The household and site commands of the page: the seat and its applied
// policy, one sync on demand, and the site rules' decision and status. They
// only read and reshape what the seat and the site service produce; none
// asks the gate.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command.h"
#include "app/shell/app_handle.h"
#include "duvire/runtime/duvire.h"

namespace omba::commands {

namespace {

using runtime::Duvire;

/// The member `key` of an object, or null.
json::Value member_or_null(const json::Value& object, std::string_view key) {
    const json::Value* found = object.is_object() ? object.find(key) : nullptr;
    return found ? *found : json::Value();
}

/// The seat status with its applied policy spread out, every key present.
Result<json::Value> cloud_status() {
    std::shared_ptr<Duvire> duvire = OMBA_TRY(Duvire::opened());
    const json::Value seat = duvire->seat_status();
    const json::Value policy = member_or_null(seat, "policy");
    json::Object out;
    for (std::string_view key : {"paired", "garden_name", "seat_id", "last_sync_ms", "last_error", "revoked_at_ms"})
        out.set(std::string(key), member_or_null(seat, key));
    out.set("policy_version", member_or_null(policy, "version"));
    out.set("policy_applied_at_ms", member_or_null(policy, "applied_at_ms"));
    out.set("profile_name", member_or_null(policy, "profile_name"));
    const json::Value allow = member_or_null(policy, "allow_local_pause");
    out.set("allow_local_pause", allow.is_null() ? json::Value(false) : allow);
    return json::Value(std::move(out));
}

/// One sync with the policy, on this task's thread; the tray is refreshed
/// whatever its outcome, before the reply.
Result<json::Value> cloud_sync_now(const shell::AppHandle& app) {
    std::shared_ptr<Duvire> duvire = OMBA_TRY(Duvire::opened());
    Result<json::Value> synced = duvire->seat_tick(true);
    shell::tray::refresh(app);
    return synced;
}

Result<json::Value> sites_check(const std::string& url) {
    std::shared_ptr<Duvire> duvire = OMBA_TRY(Duvire::opened());
    return duvire->sites().check(duvire->config().sites, url);
}

Result<json::Value> sites_status() {
    std::shared_ptr<Duvire> duvire = OMBA_TRY(Duvire::opened());
    return duvire->sites().status(duvire->config().sites);
}

} // namespace

std::vector<Command> household_commands() {
    std::vector<Command> c;
    c.push_back(command("cloud_status", cloud_status));
    c.push_back(command("cloud_sync_now", cloud_sync_now, app_handle()));
    c.push_back(command("sites_check", sites_check, required<std::string>("url")));
    c.push_back(command("sites_status", sites_status));
    return c;
}

} // namespace omba::commands
