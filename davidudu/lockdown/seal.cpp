#include "davidudu/lockdown/seal.h"

#include <string>

#include "davidudu/lockdown/rotation.h"

namespace omba::lockdown {

Plan build_seal_plan(const LockdownPaths& paths) {
    Plan plan;
    plan.os = TargetOs::Windows;
    plan.kind = PlanKind::Lockdown;
    plan.steps.emplace_back(
        "bitlocker.backup", "keep the other recovery keys until the seal holds (SYSTEM-only)",
        std::vector<Action>{Action{Action::Redirect{
            powershell_command("foreach ($id in (Ids 3)) { $n = Num $id; if ($n -ne $mine) { 'num:' + $n } }"),
            paths.bitlocker_backup}}},
        std::vector<Check>{}, std::vector<Action>{Action{Action::Remove{paths.bitlocker_backup}}});
    const std::string backup = "'" + replace_quotes(paths.bitlocker_backup.string(), "''") + "'";
    plan.steps.emplace_back(
        "bitlocker.seal",
        "remove every other recovery key and startup-key file, so only the household's key opens the disk outside "
        "Windows",
        std::vector<Action>{Action::run(powershell_command(
            "if (-not (FindKey $mine)) { throw 'Omba''s recovery key is not on the disk' }; foreach ($id in (Ids 3)) "
            "{ if ((Num $id) -ne $mine) { DelKey $id } }; foreach ($id in (Ids 2)) { DelKey $id }; 'sealed'"))},
        std::vector<Check>{Check::output_contains(
            "others:0 omba-key:True",
            powershell_command("$others = @(Ids 3 | Where-Object { (Num $_) -ne $mine }).Count + @(Ids 2).Count; "
                               "'others:' + $others + ' omba-key:' + [bool](FindKey $mine)"))},
        std::vector<Action>{Action::run(powershell_command(
            "foreach ($l in @(Get-Content -LiteralPath " + backup +
            " -ErrorAction SilentlyContinue)) { if ($l -like 'num:*') { $n = $l.Substring(4).Trim(); if (-not "
            "(FindKey $n)) { $null = AddKey $n } } }; 'restored'"))});
    plan.steps.emplace_back(
        "bitlocker.done", "record the seal and forget the old keys",
        std::vector<Action>{Action{Action::WriteFile{paths.bitlocker_sealed, "{\"sealed\":true}\n"}},
                            Action{Action::Remove{paths.bitlocker_backup}}},
        std::vector<Check>{}, std::vector<Action>{});
    return plan;
}

} // namespace omba::lockdown
