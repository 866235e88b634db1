#include "davidudu/lockdown/mac_plan.h"

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "base/json/writer.h"
#include "davidudu/common/plist.h"
#include "runner/tool_paths.h"

namespace omba::lockdown {

namespace tool = runner::tool;

namespace {

std::optional<std::string> refusal(const platform::Facts& facts) {
    const std::string& person = facts.human;
    if (person.empty() || person == "root" || person == kDuvireAccount)
        return "no console user to transfer from";
    if (!facts.human_admin)
        return fmt::format("{} is not an administrator: nothing to transfer (Lockdown may already be on)", person);
    if (!facts.human_token)
        return fmt::format("{} holds no secure token, so another account owns this Mac's volume; Lockdown needs the "
                           "person to be the owner it hands over from",
                           person);
    if (facts.filevault_on)
        return std::string("FileVault is on: taking the secure token from the person would stop them unlocking the "
                           "disk at startup. Turn FileVault off first (TAMPER.md \u00a75, option A); the duvire-only "
                           "FileVault option is not built yet");
    if (facts.duvire_exists)
        return fmt::format("{} already exists: run break-glass first, or remove it", kDuvireAccount);
    if (!facts.other_admins.empty())
        return fmt::format("other administrators exist ({}): any of them is a way around Lockdown; demote or remove "
                           "them first",
                           fmt::join(facts.other_admins, ", "));
    if (facts.duvire_uid < 450 || facts.duvire_uid > 499)
        return std::string("no free hidden UID in 450\u2013499 for the duvire account");
    return std::nullopt;
}

Step right_step(std::string_view right, const LockdownPaths& paths, std::string_view person) {
    (void)person;
    const auto backup = paths.authdb_backup / fmt::format("{}.plist", right);
    const auto delegated = paths.authdb_backup / fmt::format("{}.omba.plist", right);
    Command write_delegated = tool_command(tool::security, {"authorizationdb", "write", std::string(right)});
    write_delegated.stdin_input = Stdin::from_file(delegated);
    Command write_backup = tool_command(tool::security, {"authorizationdb", "write", std::string(right)});
    write_backup.stdin_input = Stdin::from_file(backup);
    return Step(fmt::format("right.{}", right), fmt::format("delegate {} to {}", right, kDelegatesGroup),
                {Action{Action::Redirect{tool_command(tool::security, {"authorizationdb", "read", std::string(right)}),
                                         backup}},
                 Action{Action::WriteFile{delegated, delegated_rule(right)}}, Action::run(write_delegated)},
                {Check::output_contains(std::string(kDelegatesGroup),
                                        tool_command(tool::security, {"authorizationdb", "read", std::string(right)}))},
                {Action::run(write_backup)});
}

} // namespace

Result<std::string> generate_duvire_password() {
    // The random source of libsodium cannot fail short of stopping the program.
    return crypto::to_hex(crypto::random_bytes(24));
}

Check password_check(std::string_view account, SecretKind kind) {
    Command command = tool_command(tool::dscl, {"."});
    command.stdin_input = Stdin::words({plain("-authonly"), plain(account), secret(kind)});
    return Check::output_lacks("Error", std::move(command));
}

Command admin_member_command(std::string_view account) {
    return dseditgroup_command({"-o", "checkmember", "-m", std::string(account), "admin"});
}

Command token_status_command(std::string_view account) {
    return sysadminctl_command({plain("-secureTokenStatus"), plain(account)});
}

Command sysadminctl_command(std::vector<Text> args) {
    Command command;
    command.program = std::string(tool::sysadminctl);
    std::vector<Text> prompted;
    for (auto& arg : args) {
        if (arg.is_secret()) {
            prompted.push_back(std::move(arg));
            command.args.push_back(plain("-"));
        } else {
            command.args.push_back(std::move(arg));
        }
    }
    if (!prompted.empty())
        command.stdin_input = Stdin::lines(std::move(prompted));
    command.timeout = kSysadminctlTimeout;
    return command;
}

Command dseditgroup_command(std::vector<std::string> args) {
    return tool_command(tool::dseditgroup, std::move(args));
}

std::string delegated_rule(std::string_view right) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n"
                       "\t<key>class</key>\n"
                       "\t<string>user</string>\n"
                       "\t<key>group</key>\n"
                       "\t<string>{0}</string>\n"
                       "\t<key>authenticate-user</key>\n"
                       "\t<true/>\n"
                       "\t<key>allow-root</key>\n"
                       "\t<true/>\n"
                       "\t<key>session-owner</key>\n"
                       "\t<false/>\n"
                       "\t<key>shared</key>\n"
                       "\t<false/>\n"
                       "\t<key>timeout</key>\n"
                       "\t<integer>300</integer>\n"
                       "\t<key>comment</key>\n"
                       "\t<string>Omba Lockdown: {1} delegated to {0} (docs/TAMPER.md Lock 3)</string>\n"
                       "</dict>\n"
                       "</plist>\n",
                       davidudu::xml_escape(kDelegatesGroup), davidudu::xml_escape(right));
}

std::string lockdown_marker(std::string_view person) {
    std::string text = "{\"active\":true,\"human\":";
    json::append_quoted(text, person);
    text += ",\"os\":\"macos\"}\n";
    return text;
}

std::string applications_entry(std::string_view person) {
    return fmt::format("{} allow add_file,add_subdirectory", person);
}

Result<Plan> build_mac_lockdown_plan(const platform::Facts& facts, const LockdownPaths& paths) {
    if (auto refused = refusal(facts))
        return Error(std::move(*refused));
    const std::string& p = facts.human;
    const std::string k(kDuvireAccount);
    const std::string user_path = "/Users/" + k;
    Plan plan;
    plan.person = p;
    plan.kind = PlanKind::Lockdown;
    plan.os = TargetOs::Mac;
    auto& steps = plan.steps;

    Step key("key.write", "generate the duvire password; only the davidudu keeps it (root-only file)",
             {Action{Action::WriteSecret{paths.duvire_key, SecretKind::DuvirePassword}}}, {},
             {Action{Action::Remove{paths.duvire_key}}});
    key.undo_role = UndoRole::RemovesWayBack;
    steps.push_back(std::move(key));

    Step create("duvire.create", "create the hidden duvire administrator (Lock 1)",
                {Action::run(sysadminctl_command(
                    {plain("-addUser"), plain(k), plain("-fullName"), plain(kDuvireFullName), plain("-UID"),
                     plain(std::to_string(facts.duvire_uid)), plain("-shell"), plain("/usr/bin/false"), plain("-home"),
                     plain("/var/empty"), plain("-password"), secret(SecretKind::DuvirePassword), plain("-admin"),
                     plain("-adminUser"), plain(p), plain("-adminPassword"), secret(SecretKind::YourPassword)}))},
                {Check::succeeds(tool_command(tool::dscl, {".", "-read", user_path, "UniqueID"}))},
                {Action::run(sysadminctl_command({plain("-deleteUser"), plain(k), plain("-adminUser"), plain(p),
                                                  plain("-adminPassword"), secret(SecretKind::YourPassword)}))});
    create.undo_role = UndoRole::RemovesWayBack;
    steps.push_back(std::move(create));

    steps.emplace_back(
        "duvire.hide", "hide it from the login window",
        std::vector<Action>{Action::run(tool_command(tool::dscl, {".", "-create", user_path, "IsHidden", "1"}))},
        std::vector<Check>{}, std::vector<Action>{});
    steps.emplace_back("duvire.verify", "the duvire password works and the duvire is an administrator",
                       std::vector<Action>{},
                       std::vector<Check>{password_check(k, SecretKind::DuvirePassword),
                                          Check::output_contains("yes", admin_member_command(k))},
                       std::vector<Action>{});

    Step token("duvire.token", "give the duvire a secure token (volume ownership, Lock 2)",
               {Action::run(sysadminctl_command({plain("-secureTokenOn"), plain(k), plain("-password"),
                                                 secret(SecretKind::DuvirePassword), plain("-adminUser"), plain(p),
                                                 plain("-adminPassword"), secret(SecretKind::YourPassword)}))},
               {Check::output_contains("ENABLED", token_status_command(k))}, {});
    token.skip_if = Check::output_contains("ENABLED", token_status_command(k));
    steps.push_back(std::move(token));

    const std::string group(kDelegatesGroup);
    steps.emplace_back(
        "delegates.group", "create omba-delegates and put the person in it (Lock 3)",
        std::vector<Action>{
            Action::run(dseditgroup_command({"-o", "create", "-r", std::string(kDelegatesFullName), group})),
            Action::run(dseditgroup_command({"-o", "edit", "-a", p, "-t", "user", group}))},
        std::vector<Check>{Check::output_contains("yes", dseditgroup_command({"-o", "checkmember", "-m", p, group}))},
        std::vector<Action>{Action::run(dseditgroup_command({"-o", "delete", group}))});

    for (auto extra : kExtraGroups) {
        const std::string g(extra);
        steps.emplace_back(
            fmt::format("group.{}", g), fmt::format("add the person to {}", g),
            std::vector<Action>{Action::run(dseditgroup_command({"-o", "edit", "-a", p, "-t", "user", g}))},
            std::vector<Check>{},
            std::vector<Action>{Action::run(dseditgroup_command({"-o", "edit", "-d", p, "-t", "user", g}))});
    }
    for (auto right : kDelegatedRights)
        steps.push_back(right_step(right, paths, p));

    steps.emplace_back(
        "applications.acl", "let the person add apps to /Applications (not remove what is there)",
        std::vector<Action>{Action::run(tool_command(tool::chmod, {"+a", applications_entry(p), "/Applications"}))},
        std::vector<Check>{},
        std::vector<Action>{Action::run(tool_command(tool::chmod, {"-a", applications_entry(p), "/Applications"}))});

    if (facts.guest_enabled)
        steps.emplace_back(
            "guest.off", "turn the Guest account off (Lock 6)",
            std::vector<Action>{Action::run(sysadminctl_command({plain("-guestAccount"), plain("off")}))},
            std::vector<Check>{},
            std::vector<Action>{Action::run(sysadminctl_command({plain("-guestAccount"), plain("on")}))});

    Step token_off("human.token_off", "take the secure token from the person: Recovery stops accepting them (Lock 2)",
                   {Action::run(sysadminctl_command({plain("-secureTokenOff"), plain(p), plain("-password"),
                                                     secret(SecretKind::YourPassword), plain("-adminUser"), plain(k),
                                                     plain("-adminPassword"), secret(SecretKind::DuvirePassword)}))},
                   {Check::output_contains("DISABLED", token_status_command(p)),
                    Check::output_contains("ENABLED", token_status_command(k))},
                   {Action::run(sysadminctl_command({plain("-secureTokenOn"), plain(p), plain("-password"),
                                                     secret(SecretKind::YourPassword), plain("-adminUser"), plain(k),
                                                     plain("-adminPassword"), secret(SecretKind::DuvirePassword)}))});
    token_off.undo_role = UndoRole::RestoresAccess;
    steps.push_back(std::move(token_off));

    Step demote("human.demote", "remove the person from admin (Lock 1)",
                {Action::run(dseditgroup_command({"-o", "edit", "-d", p, "-t", "user", "admin"}))},
                {Check::output_lacks("yes", admin_member_command(p))},
                {Action::run(dseditgroup_command({"-o", "edit", "-a", p, "-t", "user", "admin"}))});
    demote.undo_role = UndoRole::RestoresAccess;
    steps.push_back(std::move(demote));

    steps.emplace_back("final.audit", "the end state holds before anything is declared",
                       std::vector<Action>{Action{Action::WriteFile{paths.marker, lockdown_marker(p)}}},
                       std::vector<Check>{password_check(k, SecretKind::DuvirePassword),
                                          Check::output_contains("yes", admin_member_command(k)),
                                          Check::output_contains("ENABLED", token_status_command(k)),
                                          Check::output_lacks("yes", admin_member_command(p)),
                                          Check::output_contains("DISABLED", token_status_command(p))},
                       std::vector<Action>{Action{Action::Remove{paths.marker}}});
    return plan;
}

} // namespace omba::lockdown
