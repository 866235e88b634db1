#include <gtest/gtest.h>

#include "davidudu/lockdown/plan.h"

namespace omba::lockdown {
namespace {

Text plain(const char* text) {
    return Text::plain(text);
}

TEST(PlanRendering, CommandsShowPlaceholdersBareAndQuotePlainWords) {
    Command command = tool_command("/usr/sbin/dseditgroup", {"-o", "create", "-r", "Omba delegates", "omba-delegates"});
    EXPECT_EQ(command.render(), "/usr/sbin/dseditgroup -o create -r 'Omba delegates' omba-delegates");

    Command secret_arg{"/usr/bin/tool", {plain("-p"), Text::secret(SecretKind::DuvirePassword), plain("")}, {}, {}};
    EXPECT_EQ(secret_arg.render(), "/usr/bin/tool -p <duvire-password> ''");
}

TEST(PlanRendering, StandardInputForms) {
    struct Case {
        const char* desc;
        Stdin input;
        std::string expected;
    };
    const Case cases[] = {
        {"none", Stdin::none(), "/usr/bin/dscl ."},
        {"words", Stdin::words({plain("-authonly"), plain("_ombaduvire"), Text::secret(SecretKind::DuvirePassword)}),
         "/usr/bin/dscl .  <<< stdin: -authonly _ombaduvire <duvire-password>"},
        {"lines", Stdin::lines({Text::secret(SecretKind::YourPassword), plain("two words")}),
         "/usr/bin/dscl .  <<< stdin: <your-password> / two words"},
        {"file", Stdin::from_file("/var/db/authdb backup/x.plist"),
         "/usr/bin/dscl . < '/var/db/authdb backup/x.plist'"},
    };
    for (const auto& c : cases) {
        Command command = tool_command("/usr/bin/dscl", {"."});
        command.stdin_input = c.input;
        EXPECT_EQ(command.render(), c.expected) << c.desc;
    }
}

TEST(PlanRendering, ActionsAndChecks) {
    Command read = tool_command("/usr/bin/security", {"authorizationdb", "read", "com.apple.wifi"});
    struct Case {
        const char* desc;
        std::string rendered;
        std::string expected;
    };
    const Case cases[] = {
        {"run", Action::run(read).render(), "/usr/bin/security authorizationdb read com.apple.wifi"},
        {"write secret", Action{Action::WriteSecret{"/s/duvire.key", SecretKind::DuvirePassword}}.render(),
         "(write <duvire-password> to /s/duvire.key, mode 0600)"},
        {"write file", Action{Action::WriteFile{"/s/lockdown.json", "secret-looking contents"}}.render(),
         "(write /s/lockdown.json)"},
        {"redirect", Action{Action::Redirect{read, "/s/b a/x.plist"}}.render(),
         "/usr/bin/security authorizationdb read com.apple.wifi > '/s/b a/x.plist'"},
        {"remove", Action{Action::Remove{"/s/a b"}}.render(), "(remove /s/a b)"},
        {"rename", Action{Action::Rename{"/s/k.new", "/s/k"}}.render(), "(rename /s/k.new -> /s/k)"},
        {"succeeds", Check::succeeds(read).render(),
         "/usr/bin/security authorizationdb read com.apple.wifi  # must succeed"},
        {"contains", Check::output_contains("yes", read).render(),
         "/usr/bin/security authorizationdb read com.apple.wifi  # output contains \"yes\""},
        {"lacks with escapes", Check::output_lacks("a\"b\\c\n", read).render(),
         "/usr/bin/security authorizationdb read com.apple.wifi  # output lacks \"a\\\"b\\\\c\\n\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rendered, c.expected) << c.desc;
}

TEST(PlanRendering, WholePlan) {
    Plan empty;
    empty.person = "alice";
    EXPECT_EQ(render_plan(empty), "# Lockdown plan (Mac) for alice\n"
                                  "# On any failure every completed step is undone in reverse order.\n");
    Plan rotate;
    rotate.kind = PlanKind::Rotate;
    EXPECT_TRUE(render_plan(rotate).starts_with("# Rotate plan (Mac) for \n"));

    Plan plan;
    plan.person = "bob";
    plan.kind = PlanKind::BreakGlass;
    plan.os = TargetOs::Windows;
    Step step("x.y", "do a thing", {Action{Action::Remove{"/s/f"}}}, {Check::succeeds(tool_command("/bin/true", {}))},
              {Action{Action::Remove{"/s/g"}}});
    step.skip_if = Check::output_contains("ok", tool_command("/bin/echo", {"ok"}));
    plan.steps = {step, Step("z", "nothing", {}, {}, {})};
    EXPECT_EQ(render_plan(plan), "# BreakGlass plan (Windows) for bob\n"
                                 "# On any failure every completed step is undone in reverse order.\n"
                                 "\n"
                                 "## 1. x.y \xe2\x80\x94 do a thing\n"
                                 "   skip if: /bin/echo ok  # output contains \"ok\"\n"
                                 "   $ (remove /s/f)\n"
                                 "   verify: /bin/true  # must succeed\n"
                                 "   undo: (remove /s/g)\n"
                                 "\n"
                                 "## 2. z \xe2\x80\x94 nothing\n");
}

TEST(PlanSecrets, ResolveTakesTheValueOrNamesThePlaceholder) {
    Secrets secrets;
    auto missing = Text::secret(SecretKind::NewDuvirePassword).resolve(secrets);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "missing secret <new-duvire-password>");
    secrets.new_duvire_password = "";
    EXPECT_EQ(*Text::secret(SecretKind::NewDuvirePassword).resolve(secrets), "");
    secrets.recovery_key = "123-456";
    EXPECT_EQ(*Text::secret(SecretKind::RecoveryKey).resolve(secrets), "123-456");
    EXPECT_EQ(*plain("lit").resolve(secrets), "lit");
    EXPECT_EQ(placeholder(SecretKind::YourPassword), "<your-password>");
}

TEST(PlanPaths, FixedNamesUnderTheStateDirectory) {
    auto paths = LockdownPaths::under("/st");
    EXPECT_EQ(paths.duvire_key, "/st/duvire.key");
    EXPECT_EQ(paths.duvire_key_new, "/st/duvire.key.new");
    EXPECT_EQ(paths.marker, "/st/lockdown.json");
    EXPECT_EQ(paths.authdb_backup, "/st/authdb-backup");
    EXPECT_EQ(paths.bitlocker_key, "/st/bitlocker.key");
    EXPECT_EQ(paths.bitlocker_id, "/st/bitlocker.id");
    EXPECT_EQ(paths.bitlocker_escrowed, "/st/bitlocker-escrowed.json");
    EXPECT_EQ(paths.bitlocker_sealed, "/st/bitlocker-sealed.json");
    EXPECT_EQ(paths.bitlocker_backup, "/st/bitlocker-backup");
}

TEST(PlanText, ReplaceQuotes) {
    EXPECT_EQ(replace_quotes("it's 'x'", "''"), "it''s ''x''");
    EXPECT_EQ(replace_quotes("none", "-"), "none");
}

} // namespace
} // namespace omba::lockdown
