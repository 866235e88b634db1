#include "davidudu/lockdown/rotation.h"

#include <fmt/format.h>

#include "base/io/files.h"
#include "davidudu/lockdown/mac_plan.h"
#include "runner/tool_paths.h"

namespace omba::lockdown {

namespace fs = std::filesystem;
namespace tool = runner::tool;

namespace {

constexpr size_t kKeyFileLimit = 4096;

constexpr std::string_view kPowershellPreamble =
    "$ErrorActionPreference = 'Stop'\n"
    "$v = Get-CimInstance -Namespace 'root/CIMV2/Security/MicrosoftVolumeEncryption' -ClassName "
    "Win32_EncryptableVolume | Where-Object { $_.DriveLetter -eq $env:SystemDrive } | Select-Object -First 1\n"
    "if (-not $v) { throw ('the system drive ' + $env:SystemDrive + ' is not a BitLocker volume') }\n"
    "function Ids($t) { @((Invoke-CimMethod -InputObject $v -MethodName GetKeyProtectors -Arguments "
    "@{KeyProtectorType = [uint32]$t}).VolumeKeyProtectorID | Where-Object { $_ }) }\n"
    "function Num($id) { (Invoke-CimMethod -InputObject $v -MethodName GetKeyProtectorNumericalPassword -Arguments "
    "@{VolumeKeyProtectorID = $id}).NumericalPassword }\n"
    "function FindKey($n) { foreach ($id in (Ids 3)) { if ((Num $id) -eq $n) { return $id } }; return $null }\n"
    "function AddKey($n) { $r = Invoke-CimMethod -InputObject $v -MethodName ProtectKeyWithNumericalPassword "
    "-Arguments @{FriendlyName = 'Omba'; NumericalPassword = $n}; if ($r.ReturnValue -ne 0) { throw ('adding a "
    "recovery key failed: ' + $r.ReturnValue) }; return $r.VolumeKeyProtectorID }\n"
    "function DelKey($id) { $r = Invoke-CimMethod -InputObject $v -MethodName DeleteKeyProtector -Arguments "
    "@{VolumeKeyProtectorID = $id}; if ($r.ReturnValue -ne 0) { throw ('removing a key protector failed: ' + "
    "$r.ReturnValue) } }\n"
    "$mine = ([Console]::In.ReadLine()).Trim()\n";

} // namespace

Plan build_rotate_plan(const LockdownPaths& paths) {
    const std::string k(kDuvireAccount);
    Plan plan;
    plan.kind = PlanKind::Rotate;
    plan.os = TargetOs::Mac;
    plan.steps.emplace_back(
        "key.stage", "stage the next duvire password",
        std::vector<Action>{Action{Action::WriteSecret{paths.duvire_key_new, SecretKind::NewDuvirePassword}}},
        std::vector<Check>{}, std::vector<Action>{Action{Action::Remove{paths.duvire_key_new}}});
    plan.steps.emplace_back(
        "duvire.reset", "change it with the old one as the authority (keeps the token in sync)",
        std::vector<Action>{Action::run(sysadminctl_command(
            {plain("-resetPasswordFor"), plain(k), plain("-newPassword"), secret(SecretKind::NewDuvirePassword),
             plain("-adminUser"), plain(k), plain("-adminPassword"), secret(SecretKind::DuvirePassword)}))},
        std::vector<Check>{password_check(k, SecretKind::NewDuvirePassword)},
        std::vector<Action>{Action::run(sysadminctl_command(
            {plain("-resetPasswordFor"), plain(k), plain("-newPassword"), secret(SecretKind::DuvirePassword),
             plain("-adminUser"), plain(k), plain("-adminPassword"), secret(SecretKind::NewDuvirePassword)}))});
    plan.steps.emplace_back("key.commit", "commit the new password",
                            std::vector<Action>{Action{Action::Rename{paths.duvire_key_new, paths.duvire_key}}},
                            std::vector<Check>{}, std::vector<Action>{});
    return plan;
}

Result<Plan> build_break_glass_plan(const platform::Facts& facts, const LockdownPaths& paths) {
    if (!facts.duvire_exists)
        return Error("there is no duvire account: Lockdown is not on");
    const std::string& p = facts.human;
    const std::string k(kDuvireAccount);
    Plan plan;
    plan.person = p;
    plan.kind = PlanKind::BreakGlass;
    plan.os = TargetOs::Mac;
    auto& steps = plan.steps;
    steps.emplace_back("duvire.verify", "the duvire password still works (needed to hand the token back)",
                       std::vector<Action>{}, std::vector<Check>{password_check(k, SecretKind::DuvirePassword)},
                       std::vector<Action>{});
    steps.emplace_back(
        "human.promote", "make the person an administrator again",
        std::vector<Action>{Action::run(dseditgroup_command({"-o", "edit", "-a", p, "-t", "user", "admin"}))},
        std::vector<Check>{Check::output_contains("yes", admin_member_command(p))},
        std::vector<Action>{Action::run(dseditgroup_command({"-o", "edit", "-d", p, "-t", "user", "admin"}))});

    Step token_on(
        "human.token_on", "give the person their secure token back",
        {Action::run(sysadminctl_command({plain("-secureTokenOn"), plain(p), plain("-password"),
                                          secret(SecretKind::YourPassword), plain("-adminUser"), plain(k),
                                          plain("-adminPassword"), secret(SecretKind::DuvirePassword)}))},
        {Check::output_contains("ENABLED", token_status_command(p)), password_check(p, SecretKind::YourPassword)},
        {Action::run(sysadminctl_command({plain("-secureTokenOff"), plain(p), plain("-password"),
                                          secret(SecretKind::YourPassword), plain("-adminUser"), plain(k),
                                          plain("-adminPassword"), secret(SecretKind::DuvirePassword)}))});
    token_on.skip_if = Check::output_contains("ENABLED", token_status_command(p));
    token_on.commit_point = true;
    steps.push_back(std::move(token_on));

    for (auto right : kDelegatedRights) {
        Command restore = tool_command(tool::security, {"authorizationdb", "write", std::string(right)});
        restore.stdin_input = Stdin::from_file(paths.authdb_backup / fmt::format("{}.plist", right));
        steps.emplace_back(fmt::format("right.{}", right), fmt::format("restore {}", right),
                           std::vector<Action>{Action::run(std::move(restore))}, std::vector<Check>{},
                           std::vector<Action>{});
    }
    steps.emplace_back(
        "applications.acl", "remove the /Applications delegation",
        std::vector<Action>{Action::run(tool_command(tool::chmod, {"-a", applications_entry(p), "/Applications"}))},
        std::vector<Check>{}, std::vector<Action>{});
    steps.emplace_back(
        "delegates.group", "remove omba-delegates",
        std::vector<Action>{Action::run(dseditgroup_command({"-o", "delete", std::string(kDelegatesGroup)}))},
        std::vector<Check>{}, std::vector<Action>{});
    steps.emplace_back("duvire.delete", "remove the duvire account (the person is admin and owner again)",
                       std::vector<Action>{Action::run(
                           sysadminctl_command({plain("-deleteUser"), plain(k), plain("-adminUser"), plain(p),
                                                plain("-adminPassword"), secret(SecretKind::YourPassword)}))},
                       std::vector<Check>{Check::output_lacks(k, tool_command(tool::dscl, {".", "-list", "/Users"}))},
                       std::vector<Action>{});
    steps.emplace_back(
        "key.remove", "forget the duvire password",
        std::vector<Action>{Action{Action::Remove{paths.duvire_key}}, Action{Action::Remove{paths.marker}}},
        std::vector<Check>{}, std::vector<Action>{});
    return plan;
}

Command powershell_command(std::string_view script) {
    Command command =
        tool_command("powershell.exe", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                        std::string(kPowershellPreamble) + std::string(script)});
    command.stdin_input = Stdin::lines({secret(SecretKind::RecoveryKey)});
    return command;
}

Result<bool> commit_interrupted_rotation(const LockdownPaths& paths, StepRunner& runner) {
    auto staged = io::read_file(paths.duvire_key_new, kKeyFileLimit);
    if (!staged)
        return false;
    Secrets secrets;
    secrets.new_duvire_password = std::move(staged).value();
    if (!check_passes(password_check(kDuvireAccount, SecretKind::NewDuvirePassword), secrets, runner))
        return false;
    OMBA_TRY(runner.act(Action{Action::Rename{paths.duvire_key_new, paths.duvire_key}}, secrets));
    return true;
}

Result<Outcome> rotate_duvire_password(const LockdownPaths& paths, StepRunner& runner, std::string new_password) {
    OMBA_TRY(commit_interrupted_rotation(paths, runner));
    auto current = io::read_file(paths.duvire_key, kKeyFileLimit);
    if (!current)
        return Error(fmt::format("{}: {}", paths.duvire_key.string(), current.error().message));
    Secrets secrets;
    secrets.duvire_password = std::move(current).value();
    secrets.new_duvire_password = std::move(new_password);
    return execute_plan(build_rotate_plan(paths).steps, runner, secrets);
}

} // namespace omba::lockdown
