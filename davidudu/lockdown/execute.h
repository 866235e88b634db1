#pragma once

// Carrying out a plan: steps in order, each proved by its checks; on the first
// failure everything done so far is taken back, newest first.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "davidudu/lockdown/plan.h"
#include "runner/runner.h"

namespace omba::lockdown {

/// Everything that touches the machine during a plan.
class StepRunner {
public:
    virtual ~StepRunner() = default;
    /// The command's output, or an error text that never holds a secret's value.
    [[nodiscard]] virtual Result<std::string> run(const Command& command, const Secrets& secrets) = 0;
    [[nodiscard]] virtual Status act(const Action& action, const Secrets& secrets) = 0;
    virtual bool verify(const Check& check, const Secrets& secrets) = 0;
    virtual bool skip_if(const Check& check, const Secrets& secrets) = 0;
};

/// Runs commands through the runner (its tool map and default time-out).
/// Secrets go only to standard input: a command that holds one among its
/// arguments is refused. Every secret value in a tool's output is replaced by
/// its placeholder before the output enters an error text.
class LiveStepRunner final : public StepRunner {
public:
    explicit LiveStepRunner(runner::Runner runner) : m_runner(std::move(runner)) {}

    Result<std::string> run(const Command& command, const Secrets& secrets) override;
    Status act(const Action& action, const Secrets& secrets) override;
    bool verify(const Check& check, const Secrets& secrets) override;
    bool skip_if(const Check& check, const Secrets& secrets) override;

private:
    struct Captured {
        std::string text; ///< standard output then standard error, secrets replaced
        std::string out;  ///< standard output alone, as written
    };
    /// Runs the command and keeps both forms of its output.
    Result<Captured> capture(const Command& command, const Secrets& secrets);

    runner::Runner m_runner; // runs the tools
};

/// Records what it would do and does nothing; needs no secrets.
class DryStepRunner final : public StepRunner {
public:
    Result<std::string> run(const Command& command, const Secrets& secrets) override;
    Status act(const Action& action, const Secrets& secrets) override;
    bool verify(const Check& check, const Secrets& secrets) override;
    bool skip_if(const Check& check, const Secrets& secrets) override;

    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines; // recorded in call order
};

/// How many characters of a failing tool's trimmed output a step's error keeps.
inline constexpr size_t kStepErrorChars = 300;

struct Outcome {
    std::vector<std::string> ran;
    std::vector<std::string> skipped;
    /// In the order they were undone.
    std::vector<std::string> rolled_back;
    std::vector<std::pair<std::string, std::string>> rollback_errors;
    std::optional<std::pair<std::string, std::string>> failed;
    bool completed = false;

    /// "done: {ids}" or "failed at {id}: {error}; rolled back: {ids}" with the
    /// "; ROLLBACK INCOMPLETE (…) — check the accounts by hand" tail when an undo failed.
    std::string summary() const;
};

/// Never fails by itself: every problem ends up in the outcome. Once an undo
/// that gives the person back their rights fails, the undo of the duvire
/// account and its password is held back (and listed as a rollback error), so
/// the machine keeps a way back in.
Outcome execute_plan(const std::vector<Step>& steps, StepRunner& runner, const Secrets& secrets);

/// The live evaluation of one check: its answer once its command ran to a
/// successful end, or the command's failure (it could not start, timed out,
/// was killed or exited non-zero), which says nothing about what it checks.
[[nodiscard]] Result<bool> evaluate_check(const Check& check, const Secrets& secrets, StepRunner& runner);

/// `evaluate_check`, with a command that failed counting as a failed check.
bool check_passes(const Check& check, const Secrets& secrets, StepRunner& runner);

/// The text the rollback records for an undo it held back.
inline constexpr std::string_view kKeptWayBack =
    "not undone: an earlier undo could not give the person back their rights, so this way back in is kept";

} // namespace omba::lockdown
