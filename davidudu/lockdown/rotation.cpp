#include "davidudu/lockdown/rotation.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/text/white_space.h"
#include "davidudu/lockdown/mac_plan.h"
#include "runner/tool_paths.h"

namespace omba::lockdown {

namespace fs = std::filesystem;
namespace tool = runner::tool;

namespace {

constexpr size_t kKeyFileLimit = 64 * 1024;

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
    Step stage("key.stage", "stage the next duvire password",
               std::vector<Action>{Action{Action::WriteSecret{paths.duvire_key_new, SecretKind::NewDuvirePassword}}},
               std::vector<Check>{}, std::vector<Action>{Action{Action::Remove{paths.duvire_key_new}}});
    // Once the new password may have taken, the staged file can be the only
    // record of the account's password: it goes only after the reset's undo
    // put the old one back.
    stage.undo_role = UndoRole::RemovesWayBack;
    plan.steps.push_back(std::move(stage));
    Step reset(
        "duvire.reset", "change it with the old one as the authority (keeps the token in sync)",
        std::vector<Action>{Action::run(sysadminctl_command(
            {plain("-resetPasswordFor"), plain(k), plain("-newPassword"), secret(SecretKind::NewDuvirePassword),
             plain("-adminUser"), plain(k), plain("-adminPassword"), secret(SecretKind::DuvirePassword)}))},
        std::vector<Check>{password_check(k, SecretKind::NewDuvirePassword)},
        std::vector<Action>{Action::run(sysadminctl_command(
            {plain("-resetPasswordFor"), plain(k), plain("-newPassword"), secret(SecretKind::DuvirePassword),
             plain("-adminUser"), plain(k), plain("-adminPassword"), secret(SecretKind::NewDuvirePassword)}))});
    reset.undo_role = UndoRole::RestoresAccess;
    plan.steps.push_back(std::move(reset));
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

Result<std::string> read_key_file(const fs::path& path) {
    Result<std::string> text = io::read_file(path, kKeyFileLimit);
    if (!text.ok())
        return Error(fmt::format("{}: {}", path.string(), text.error().message));
    std::string_view trimmed = text::trim(*text);
    if (trimmed.empty())
        return Error(fmt::format("{}: empty", path.string()));
    return std::string(trimmed);
}

namespace {

/// Whether the password in `path` authenticates the duvire account: true or
/// false once the check ran, the reason when it proves nothing either way.
Result<bool> key_file_authenticates(const fs::path& path, SecretKind kind, StepRunner& runner) {
    Secrets secrets;
    std::optional<std::string>& slot =
        kind == SecretKind::NewDuvirePassword ? secrets.new_duvire_password : secrets.duvire_password;
    slot = OMBA_TRY(read_key_file(path));
    return evaluate_check(password_check(kDuvireAccount, kind), secrets, runner);
}

/// "is refused", or why the check proves nothing.
std::string unproven(const Result<bool>& check) {
    if (check.ok())
        return "is refused";
    return fmt::format("could not be checked ({})", check.error().message);
}

} // namespace

Result<bool> commit_interrupted_rotation(const LockdownPaths& paths, StepRunner& runner) {
    struct stat info {};
    if (::lstat(paths.duvire_key_new.c_str(), &info) != 0 && errno == ENOENT)
        return false;
    Result<bool> staged = key_file_authenticates(paths.duvire_key_new, SecretKind::NewDuvirePassword, runner);
    if (staged.ok() && *staged) {
        Secrets none;
        OMBA_TRY(runner.act(Action{Action::Rename{paths.duvire_key_new, paths.duvire_key}}, none));
        return true;
    }
    // Replacing the leftover is safe only once the committed password is
    // proven to be the account's: a tool that failed to run says nothing
    // about which of the two it is.
    Result<bool> current = key_file_authenticates(paths.duvire_key, SecretKind::DuvirePassword, runner);
    if (current.ok() && *current)
        return false;
    return Error(fmt::format("{} is left by an interrupted rotation and is kept: its password {}, and the one in {} {}",
                             paths.duvire_key_new.string(), unproven(staged), paths.duvire_key.string(),
                             unproven(current)));
}

Result<Outcome> rotate_duvire_password(const LockdownPaths& paths, StepRunner& runner, std::string new_password) {
    OMBA_TRY(commit_interrupted_rotation(paths, runner));
    Secrets secrets;
    secrets.duvire_password = OMBA_TRY(read_key_file(paths.duvire_key));
    secrets.new_duvire_password = std::move(new_password);
    return execute_plan(build_rotate_plan(paths).steps, runner, secrets);
}

} // namespace omba::lockdown
