#pragma once

// Lockdown through the running daemon: plan, apply, audit, status and
// break-glass, each answered by a report whose items tell the result line by
// line, or by an error; the plan runs that go with them; and the boot tasks
// (the duvire password's rotation and the audit).

#include <cstdint>
#include <vector>

#include "davidudu/daemon/state.h"
#include "davidudu/lockdown/execute.h"
#include "davidudu/lockdown/plan.h"
#include "protect/report.h"
#include "wire/messages.h"

namespace omba::davidudu::daemon {

/// One Lockdown request with the state locked for its whole run.
wire::DaviduduToApp lockdown_step(DaviduduState& state, wire::request::Lockdown request, int64_t now_ms);

/// Runs the steps: live through `runner`, or in a development run recorded
/// only, each recorded line logged as "dry-run: {}".
lockdown::Outcome run_plan(bool dev, const runner::Runner& runner, const std::vector<lockdown::Step>& steps,
                           const lockdown::Secrets& secrets);

/// Logs the outcome, records a tamper event when its rollback is incomplete,
/// and refreshes the protection report.
void note_lockdown_outcome(DaviduduState& state, const lockdown::Outcome& outcome, int64_t now_ms);

/// The report items of a plan run, "lockdown.admin_transfer" last.
std::vector<protect::AppliedItem> lockdown_report_items(const lockdown::Outcome& outcome);

/// At start-up, while Lockdown is on and outside a development run: rotates
/// the duvire password when nobody is at the console (postponed otherwise),
/// then audits; a failed rotation or audit becomes a tamper event.
void lockdown_boot_tasks(DaviduduState& state, int64_t now_ms);

} // namespace omba::davidudu::daemon
