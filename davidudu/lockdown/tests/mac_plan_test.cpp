#include <gtest/gtest.h>

#include "davidudu/lockdown/audit.h"
#include "davidudu/lockdown/mac_plan.h"
#include "davidudu/lockdown/rotation.h"

namespace omba::lockdown {
namespace {

platform::Facts lockable() {
    platform::Facts facts;
    facts.human = "alice";
    facts.human_admin = true;
    facts.human_token = true;
    facts.duvire_uid = 499;
    return facts;
}

std::vector<std::string> ids(const Plan& plan) {
    std::vector<std::string> out;
    for (const auto& step : plan.steps)
        out.push_back(step.id);
    return out;
}

const LockdownPaths kPaths = LockdownPaths::under("/st");

TEST(MacLockdownPlan, RefusalsInOrder) {
    struct Case {
        const char* desc;
        void (*change)(platform::Facts&);
        std::string refusal;
    };
    const Case cases[] = {
        {"empty name, everything else wrong too",
         [](platform::Facts& f) {
             f.human = "";
             f.human_admin = false;
             f.filevault_on = true;
         },
         "no console user to transfer from"},
        {"root", [](platform::Facts& f) { f.human = "root"; }, "no console user to transfer from"},
        {"the duvire itself", [](platform::Facts& f) { f.human = "_ombaduvire"; }, "no console user to transfer from"},
        {"not admin beats FileVault",
         [](platform::Facts& f) {
             f.human_admin = false;
             f.filevault_on = true;
         },
         "alice is not an administrator: nothing to transfer (Lockdown may already be on)"},
        {"no token", [](platform::Facts& f) { f.human_token = false; },
         "alice holds no secure token, so another account owns this Mac's volume; Lockdown needs the person to be the "
         "owner it hands over from"},
        {"FileVault", [](platform::Facts& f) { f.filevault_on = true; },
         "FileVault is on: taking the secure token from the person would stop them unlocking the disk at startup. Turn "
         "FileVault off first (TAMPER.md \xc2\xa7"
         "5, option A); the duvire-only FileVault option is not built yet"},
        {"duvire exists", [](platform::Facts& f) { f.duvire_exists = true; },
         "_ombaduvire already exists: run break-glass first, or remove it"},
        {"other admins",
         [](platform::Facts& f) {
             f.other_admins = {"bob", "carol"};
         },
         "other administrators exist (bob, carol): any of them is a way around Lockdown; demote or remove them first"},
        {"uid 449", [](platform::Facts& f) { f.duvire_uid = 449; },
         "no free hidden UID in 450\xe2\x80\x93"
         "499 for the duvire account"},
        {"uid 500", [](platform::Facts& f) { f.duvire_uid = 500; },
         "no free hidden UID in 450\xe2\x80\x93"
         "499 for the duvire account"},
        {"uid 0", [](platform::Facts& f) { f.duvire_uid = 0; },
         "no free hidden UID in 450\xe2\x80\x93"
         "499 for the duvire account"},
    };
    for (const auto& c : cases) {
        auto facts = lockable();
        c.change(facts);
        auto plan = build_mac_lockdown_plan(facts, kPaths);
        ASSERT_FALSE(plan.ok()) << c.desc;
        EXPECT_EQ(plan.error().message, c.refusal) << c.desc;
    }
    for (uint32_t uid : {450u, 499u}) {
        auto facts = lockable();
        facts.duvire_uid = uid;
        EXPECT_TRUE(build_mac_lockdown_plan(facts, kPaths).ok()) << uid;
    }
}

TEST(MacLockdownPlan, StepsInOrderWithGuestOnlyWhenEnabled) {
    auto facts = lockable();
    auto plan = must(build_mac_lockdown_plan(facts, kPaths));
    std::vector<std::string> expected{"key.write",    "duvire.create",   "duvire.hide",    "duvire.verify",
                                      "duvire.token", "delegates.group", "group._lpadmin", "group._developer"};
    for (auto right : kDelegatedRights)
        expected.push_back("right." + std::string(right));
    expected.insert(expected.end(), {"applications.acl", "human.token_off", "human.demote", "final.audit"});
    EXPECT_EQ(ids(plan), expected);
    EXPECT_EQ(plan.steps.size(), 21u);
    EXPECT_EQ(plan.person, "alice");
    EXPECT_EQ(plan.kind, PlanKind::Lockdown);

    facts.guest_enabled = true;
    auto with_guest = must(build_mac_lockdown_plan(facts, kPaths));
    EXPECT_EQ(with_guest.steps.size(), 22u);
    EXPECT_EQ(with_guest.steps[18].id, "guest.off");
    for (const auto& step : with_guest.steps)
        EXPECT_FALSE(step.commit_point) << step.id;
    EXPECT_TRUE(with_guest.steps[4].skip_if.has_value());
}

TEST(MacLockdownPlan, RenderedStepsPutEveryPasswordOnStandardInput) {
    auto plan = must(build_mac_lockdown_plan(lockable(), kPaths));
    const std::string text = render_plan(plan);
    EXPECT_TRUE(text.starts_with("# Lockdown plan (Mac) for alice\n"
                                 "# On any failure every completed step is undone in reverse order.\n"
                                 "\n"
                                 "## 1. key.write \xe2\x80\x94 generate the duvire password; only the davidudu keeps "
                                 "it (root-only file)\n"
                                 "   $ (write <duvire-password> to /st/duvire.key, mode 0600)\n"
                                 "   undo: (remove /st/duvire.key)\n"
                                 "\n"
                                 "## 2. duvire.create \xe2\x80\x94 create the hidden duvire administrator (Lock 1)\n"
                                 "   $ /usr/sbin/sysadminctl -addUser _ombaduvire -fullName 'Omba Duvire' -UID 499 "
                                 "-shell /usr/bin/false -home /var/empty -password - -admin -adminUser alice "
                                 "-adminPassword -  <<< stdin: <duvire-password> / <your-password>\n"
                                 "   verify: /usr/bin/dscl . -read /Users/_ombaduvire UniqueID  # must succeed\n"
                                 "   undo: /usr/sbin/sysadminctl -deleteUser _ombaduvire -adminUser alice "
                                 "-adminPassword -  <<< stdin: <your-password>\n"))
        << text;
    EXPECT_NE(text.find("   verify: /usr/bin/dscl .  <<< stdin: -authonly _ombaduvire <duvire-password>  # output "
                        "lacks \"Error\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("   $ /usr/bin/security authorizationdb read com.apple.wifi > "
                        "/st/authdb-backup/com.apple.wifi.plist\n"
                        "   $ (write /st/authdb-backup/com.apple.wifi.omba.plist)\n"
                        "   $ /usr/bin/security authorizationdb write com.apple.wifi < "
                        "/st/authdb-backup/com.apple.wifi.omba.plist\n"),
              std::string::npos);
    EXPECT_NE(text.find("   $ /bin/chmod +a 'alice allow add_file,add_subdirectory' /Applications\n"),
              std::string::npos);
    // No secret is ever an argument of any command of the plan.
    for (const auto& step : plan.steps) {
        for (const auto* actions : {&step.actions, &step.undo}) {
            for (const auto& action : *actions) {
                const auto* run = std::get_if<Action::Run>(&action.value);
                if (run == nullptr)
                    continue;
                for (const auto& arg : run->command.args) {
                    EXPECT_FALSE(arg.is_secret()) << step.id;
                }
            }
        }
    }
}

TEST(MacLockdownPlan, FixedTexts) {
    EXPECT_EQ(lockdown_marker("alice"), "{\"active\":true,\"human\":\"alice\",\"os\":\"macos\"}\n");
    EXPECT_EQ(lockdown_marker("a\"b"), "{\"active\":true,\"human\":\"a\\\"b\",\"os\":\"macos\"}\n");
    EXPECT_EQ(
        delegated_rule("com.apple.wifi"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>class</key>\n\t<string>user</string>\n"
        "\t<key>group</key>\n\t<string>omba-delegates</string>\n"
        "\t<key>authenticate-user</key>\n\t<true/>\n"
        "\t<key>allow-root</key>\n\t<true/>\n"
        "\t<key>session-owner</key>\n\t<false/>\n"
        "\t<key>shared</key>\n\t<false/>\n"
        "\t<key>timeout</key>\n\t<integer>300</integer>\n"
        "\t<key>comment</key>\n"
        "\t<string>Omba Lockdown: com.apple.wifi delegated to omba-delegates (docs/TAMPER.md Lock 3)</string>\n"
        "</dict>\n</plist>\n");
}

TEST(MacLockdownPlan, GeneratedPasswordsAre48HexDigitsAndFresh) {
    auto first = must(generate_duvire_password());
    auto second = must(generate_duvire_password());
    EXPECT_EQ(first.size(), 48u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

TEST(RotationPlan, ThreeStepsAndAnEmptyPerson) {
    Plan plan = build_rotate_plan(kPaths);
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"key.stage", "duvire.reset", "key.commit"}));
    EXPECT_TRUE(render_plan(plan).starts_with("# Rotate plan (Mac) for \n"));
    EXPECT_EQ(plan.steps[1].actions[0].render(),
              "/usr/sbin/sysadminctl -resetPasswordFor _ombaduvire -newPassword - -adminUser _ombaduvire "
              "-adminPassword -  <<< stdin: <new-duvire-password> / <duvire-password>");
    EXPECT_EQ(plan.steps[1].undo[0].render(),
              "/usr/sbin/sysadminctl -resetPasswordFor _ombaduvire -newPassword - -adminUser _ombaduvire "
              "-adminPassword -  <<< stdin: <duvire-password> / <new-duvire-password>");
}

TEST(BreakGlassPlan, SixteenStepsWithTheCommitPointAtTheToken) {
    auto facts = lockable();
    EXPECT_EQ(build_break_glass_plan(facts, kPaths).error().message, "there is no duvire account: Lockdown is not on");
    facts.duvire_exists = true;
    auto plan = must(build_break_glass_plan(facts, kPaths));
    std::vector<std::string> expected{"duvire.verify", "human.promote", "human.token_on"};
    for (auto right : kDelegatedRights)
        expected.push_back("right." + std::string(right));
    expected.insert(expected.end(), {"applications.acl", "delegates.group", "duvire.delete", "key.remove"});
    EXPECT_EQ(ids(plan), expected);
    for (const auto& step : plan.steps)
        EXPECT_EQ(step.commit_point, step.id == "human.token_on") << step.id;
    EXPECT_TRUE(plan.steps[2].skip_if.has_value());
    EXPECT_EQ(plan.kind, PlanKind::BreakGlass);
}

TEST(PowershellCommand, PreambleThenScriptAndTheKeyOnStandardInput) {
    Command command = powershell_command("FindKey $mine");
    ASSERT_EQ(command.args.size(), 6u);
    const std::string last = command.args.back().shown();
    EXPECT_TRUE(last.starts_with("$ErrorActionPreference = 'Stop'\n"));
    EXPECT_TRUE(last.ends_with("\nFindKey $mine"));
    EXPECT_NE(last.find("is not a BitLocker volume"), std::string::npos);
    EXPECT_TRUE(command.render().ends_with("  <<< stdin: <recovery-key>"));
    EXPECT_EQ(command.program, "powershell.exe");
}

TEST(Audit, EightChecksInOrder) {
    auto audit = audit_lockdown("al");
    std::vector<std::string> labels;
    for (const auto& entry : audit)
        labels.push_back(entry.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"duvire password works", "duvire is an administrator", "duvire owns the volume",
                                        "al is not an administrator", "al is not a volume owner", "Guest is off",
                                        "System Integrity Protection is on", "sudo is not open to the person"}));
    EXPECT_EQ(audit[7].check.render(), "/usr/bin/dscl . -read /Groups/admin GroupMembership  # output lacks \" al\"");
    EXPECT_EQ(audit[5].check.render(), "/usr/sbin/sysadminctl -guestAccount status  # output lacks \"enabled\"");
}

} // namespace
} // namespace omba::lockdown
