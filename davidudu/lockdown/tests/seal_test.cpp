#include "davidudu/lockdown/seal.h"

#include <gtest/gtest.h>

#include <variant>

#include "davidudu/lockdown/execute.h"

namespace omba::lockdown {
namespace {

TEST(SealPlan, StepsScriptsAndTheRestorePath) {
    const LockdownPaths paths = LockdownPaths::under("/var/omba/it's");
    const Plan plan = build_seal_plan(paths);
    EXPECT_EQ(plan.os, TargetOs::Windows);
    EXPECT_EQ(plan.kind, PlanKind::Lockdown);
    EXPECT_TRUE(plan.person.empty());
    ASSERT_EQ(plan.steps.size(), 3u);
    EXPECT_EQ(plan.steps[0].id, "bitlocker.backup");
    EXPECT_EQ(plan.steps[1].id, "bitlocker.seal");
    EXPECT_EQ(plan.steps[2].id, "bitlocker.done");

    const auto& backup = std::get<Action::Redirect>(plan.steps[0].actions.at(0).value);
    EXPECT_EQ(backup.path, paths.bitlocker_backup);
    EXPECT_EQ(backup.command.stdin_input.texts.at(0).shown(), "<recovery-key>");
    EXPECT_EQ(std::get<Action::Remove>(plan.steps[0].undo.at(0).value).path, paths.bitlocker_backup);

    ASSERT_EQ(plan.steps[1].verify.size(), 1u);
    EXPECT_EQ(plan.steps[1].verify[0].text, "others:0 omba-key:True");
    const Command& restore = std::get<Action::Run>(plan.steps[1].undo.at(0).value).command;
    EXPECT_NE(restore.args.back().shown().find("Get-Content -LiteralPath '/var/omba/it''s/bitlocker-backup'"),
              std::string::npos)
        << restore.args.back().shown();

    const auto& sealed = std::get<Action::WriteFile>(plan.steps[2].actions.at(0).value);
    EXPECT_EQ(sealed.path, paths.bitlocker_sealed);
    EXPECT_EQ(sealed.contents, "{\"sealed\":true}\n");
    EXPECT_EQ(std::get<Action::Remove>(plan.steps[2].actions.at(1).value).path, paths.bitlocker_backup);

    // Every script takes the key on standard input, never among its arguments.
    std::vector<const Command*> commands = {&backup.command, &restore, &plan.steps[1].verify[0].command,
                                            &std::get<Action::Run>(plan.steps[1].actions.at(0).value).command};
    for (const Command* command : commands) {
        ASSERT_EQ(command->stdin_input.texts.size(), 1u);
        EXPECT_TRUE(command->stdin_input.texts[0].is_secret());
        for (const Text& arg : command->args)
            EXPECT_FALSE(arg.is_secret());
    }
    DryStepRunner dry;
    EXPECT_TRUE(execute_plan(plan.steps, dry, Secrets{}).completed);
}

} // namespace
} // namespace omba::lockdown
