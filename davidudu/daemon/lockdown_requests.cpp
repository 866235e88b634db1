#include "davidudu/daemon/lockdown_requests.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.h"
#include "davidudu/common/log.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/daemon/requests.h"
#include "davidudu/lockdown/audit.h"
#include "davidudu/lockdown/command.h"
#include "davidudu/lockdown/mac_plan.h"
#include "davidudu/lockdown/rotation.h"

namespace omba::davidudu::daemon {

namespace {

using protect::Applied;
using protect::AppliedItem;
using protect::TamperKind;

constexpr std::string_view kFactsCode = "facts";
constexpr std::string_view kPasswordText = "Lockdown needs your login password once, to hand the Mac's ownership over";
constexpr std::string_view kNotCheckedText = "not checked in a dev run";
constexpr std::string_view kAuditPrefix = "lockdown.audit.";

wire::DaviduduToApp report_reply(std::vector<AppliedItem> items) {
    return wire::reply::Report{protect::ProtectionReport{0, std::move(items)}};
}

AppliedItem item(std::string id, Applied state, std::string detail = {}) {
    return AppliedItem{std::move(id), state, std::move(detail)};
}

lockdown::LockdownPaths lockdown_paths(const DaviduduState& state) {
    return lockdown::LockdownPaths::under(state.paths.state_dir);
}

/// The Lockdown plan for the console user's Mac, or the error reply that
/// stops the step.
Result<lockdown::Plan> mac_plan(const DaviduduState& state, std::optional<wire::DaviduduToApp>& refusal) {
    Result<platform::Facts> facts = state.platform->lockdown_facts();
    if (!facts.ok()) {
        refusal = error_reply(kFactsCode, facts.error().message);
        return std::move(facts).error();
    }
    Result<lockdown::Plan> plan = lockdown::build_mac_lockdown_plan(*facts, lockdown_paths(state));
    if (!plan.ok())
        refusal = error_reply(wire::code::kRefused, plan.error().message);
    return plan;
}

wire::DaviduduToApp run_and_report(DaviduduState& state, const lockdown::Plan& plan, const lockdown::Secrets& secrets,
                                   int64_t now_ms) {
    const lockdown::Outcome outcome = run_plan(state.paths.dev, state.lockdown_runner, plan.steps, secrets);
    note_lockdown_outcome(state, outcome, now_ms);
    return report_reply(lockdown_report_items(outcome));
}

wire::DaviduduToApp plan_step(DaviduduState& state) {
    std::optional<wire::DaviduduToApp> refusal;
    Result<lockdown::Plan> plan = mac_plan(state, refusal);
    if (refusal)
        return std::move(*refusal);
    return report_reply({item("lockdown.plan", Applied::Off, lockdown::render_plan(*plan))});
}

wire::DaviduduToApp apply_step(DaviduduState& state, const wire::request::Lockdown& request, int64_t now_ms) {
    std::optional<wire::DaviduduToApp> refusal;
    Result<lockdown::Plan> plan = mac_plan(state, refusal);
    if (refusal)
        return std::move(*refusal);
    if (request.admin_password.value.empty())
        return error_reply(wire::code::kPassword, kPasswordText);
    Result<std::string> duvire_password = lockdown::generate_duvire_password();
    if (!duvire_password.ok())
        return error_reply(wire::code::kInternal, duvire_password.error().message);
    lockdown::Secrets secrets;
    secrets.your_password = request.admin_password.value;
    secrets.duvire_password = std::move(duvire_password).value();
    return run_and_report(state, *plan, secrets, now_ms);
}

wire::DaviduduToApp audit_step(DaviduduState& state) {
    Result<platform::Facts> facts = state.platform->lockdown_facts();
    const std::string person = facts.ok() ? facts->human : std::string();
    lockdown::Secrets secrets;
    secrets.duvire_password = lockdown::read_duvire_password(state.paths.state_dir);
    secrets.recovery_key = lockdown::read_recovery_key(state.paths.state_dir);
    lockdown::LiveStepRunner live(state.lockdown_runner);
    std::vector<AppliedItem> items;
    for (const lockdown::AuditCheck& check : lockdown::audit_lockdown(person)) {
        std::string id = std::string(kAuditPrefix) + check.label;
        if (state.paths.dev)
            items.push_back(item(std::move(id), Applied::Failed, std::string(kNotCheckedText)));
        else
            items.push_back(item(std::move(id),
                                 lockdown::check_passes(check.check, secrets, live) ? Applied::On : Applied::Failed));
    }
    return report_reply(std::move(items));
}

wire::DaviduduToApp status_step(DaviduduState& state) {
    if (lockdown::lockdown_is_on(state.paths.state_dir))
        return report_reply({item("lockdown.admin_transfer", Applied::On)});
    std::vector<AppliedItem> items{item("lockdown.admin_transfer", Applied::Off)};
    Result<platform::Facts> facts = state.platform->lockdown_facts();
    if (!facts.ok()) {
        items.push_back(item("lockdown.ready", Applied::Unsupported, facts.error().message));
    } else if (Result<lockdown::Plan> plan = lockdown::build_mac_lockdown_plan(*facts, lockdown_paths(state));
               !plan.ok()) {
        items.push_back(item("lockdown.ready", Applied::Unsupported, plan.error().message));
    } else {
        items.push_back(item("lockdown.ready", Applied::On));
    }
    return report_reply(std::move(items));
}

wire::DaviduduToApp break_glass_step(DaviduduState& state, const wire::request::Lockdown& request, int64_t now_ms) {
    // The ticket is spent first, so it works once even when the plan is then refused.
    if (gate::Refusal refused = take_ticket(state, request.ticket, "break_glass", now_ms))
        return error_reply(*refused);
    Result<platform::Facts> facts = state.platform->lockdown_facts();
    if (!facts.ok())
        return error_reply(kFactsCode, facts.error().message);
    Result<lockdown::Plan> plan = lockdown::build_break_glass_plan(*facts, lockdown_paths(state));
    if (!plan.ok())
        return error_reply(wire::code::kRefused, plan.error().message);
    lockdown::Secrets secrets;
    secrets.your_password = request.admin_password.value;
    secrets.duvire_password = lockdown::read_duvire_password(state.paths.state_dir);
    return run_and_report(state, *plan, secrets, now_ms);
}

/// The check labels of the audit report's failed items.
std::vector<std::string> failed_audit_checks(const wire::DaviduduToApp& reply) {
    std::vector<std::string> failed;
    const auto* report = std::get_if<wire::reply::Report>(&reply);
    if (report == nullptr)
        return failed;
    for (const AppliedItem& entry : report->report.items) {
        if (entry.state != Applied::Failed)
            continue;
        std::string_view name = entry.id;
        while (name.starts_with(kAuditPrefix))
            name.remove_prefix(kAuditPrefix.size());
        failed.emplace_back(name);
    }
    return failed;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

/// A fresh duvire password; an earlier rotation that set its new password but
/// stopped before keeping it is committed first, so the only working password
/// is never lost.
void rotate_at_boot(DaviduduState& state, int64_t now_ms) {
    std::string summary;
    bool complete = false;
    Result<std::string> new_password = lockdown::generate_duvire_password();
    if (!new_password.ok()) {
        summary = new_password.error().message;
    } else {
        lockdown::LiveStepRunner live(state.lockdown_runner);
        Result<lockdown::Outcome> outcome =
            lockdown::rotate_duvire_password(lockdown_paths(state), live, std::move(new_password).value());
        complete = outcome.ok() && outcome->completed;
        summary = outcome.ok() ? outcome->summary() : outcome.error().message;
    }
    log("lockdown rotation: " + summary);
    if (!complete)
        state.record_tamper(tamper_event(TamperKind::AdminChanged, now_ms,
                                         "the duvire password could not be rotated: " + summary, false));
}

} // namespace

wire::DaviduduToApp lockdown_step(DaviduduState& state, wire::request::Lockdown request, int64_t now_ms) {
    const std::string& step = request.step;
    if (step == "plan")
        return plan_step(state);
    if (step == "apply")
        return apply_step(state, request, now_ms);
    if (step == "audit")
        return audit_step(state);
    if (step == "status")
        return status_step(state);
    if (step == "break_glass")
        return break_glass_step(state, request, now_ms);
    return error_reply_owned(wire::code::kUnknown, "not a lockdown step: " + json::to_text(step));
}

lockdown::Outcome run_plan(bool dev, const runner::Runner& runner, const std::vector<lockdown::Step>& steps,
                           const lockdown::Secrets& secrets) {
    if (!dev) {
        lockdown::LiveStepRunner live(runner);
        return lockdown::execute_plan(steps, live, secrets);
    }
    lockdown::DryStepRunner dry;
    lockdown::Outcome outcome = lockdown::execute_plan(steps, dry, secrets);
    for (const std::string& line : dry.lines())
        log("dry-run: " + line);
    return outcome;
}

void note_lockdown_outcome(DaviduduState& state, const lockdown::Outcome& outcome, int64_t now_ms) {
    const std::string summary = outcome.summary();
    log("lockdown: " + summary);
    if (!outcome.rollback_errors.empty())
        state.record_tamper(
            tamper_event(TamperKind::AdminChanged, now_ms, "lockdown rollback incomplete: " + summary, false));
    state.refresh();
}

std::vector<AppliedItem> lockdown_report_items(const lockdown::Outcome& outcome) {
    std::vector<AppliedItem> items;
    for (const std::string& id : outcome.ran)
        items.push_back(item("lockdown." + id, Applied::On));
    for (const std::string& id : outcome.skipped)
        items.push_back(item("lockdown." + id, Applied::On, "already so"));
    if (outcome.failed) {
        items.push_back(item("lockdown." + outcome.failed->first, Applied::Failed, outcome.failed->second));
        items.push_back(item("lockdown.rolled_back", Applied::Off, joined(outcome.rolled_back, ", ")));
    }
    for (const auto& [id, error] : outcome.rollback_errors)
        items.push_back(item("lockdown.rollback." + id, Applied::Failed, error));
    items.push_back(
        item("lockdown.admin_transfer", outcome.completed ? Applied::On : Applied::Failed, outcome.summary()));
    return items;
}

void lockdown_boot_tasks(DaviduduState& state, int64_t now_ms) {
    if (state.paths.dev || !lockdown::lockdown_is_on(state.paths.state_dir))
        return;
    if (state.platform->console_user())
        log("lockdown: someone is logged in; the duvire password rotates at the next boot");
    else
        rotate_at_boot(state, now_ms);
    const std::vector<std::string> failed =
        failed_audit_checks(lockdown_step(state, wire::request::Lockdown{"audit", {}, std::nullopt}, now_ms));
    if (!failed.empty())
        state.record_tamper(
            tamper_event(TamperKind::AdminChanged, now_ms, "lockdown audit failed: " + joined(failed, "; "), false));
}

} // namespace omba::davidudu::daemon
