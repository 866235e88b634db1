#include "davidudu/lockdown/execute.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/io/files.h"
#include "runner/process.h"

namespace omba::lockdown {

namespace fs = std::filesystem;

namespace {

std::vector<runner::Redaction> redactions_of(const Secrets& secrets) {
    std::vector<runner::Redaction> out;
    for (SecretKind kind : {SecretKind::YourPassword, SecretKind::DuvirePassword, SecretKind::NewDuvirePassword,
                            SecretKind::RecoveryKey}) {
        const auto& value = secrets.get(kind);
        if (value && !value->empty())
            out.push_back({*value, std::string(placeholder(kind))});
    }
    return out;
}

/// "exit status: 2", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string step_status_words(const runner::ExitStatus& status) {
    if (status.kind != runner::ExitStatus::Kind::Signalled)
        return runner::status_words(status);
    const char* abbreviation = sigabbrev_np(status.signal);
    std::string words = fmt::format("signal: {} (SIG{})", status.signal, abbreviation ? abbreviation : "?");
    if (status.core_dumped)
        words += " (core dumped)";
    return words;
}

/// A word as the reading tool splits its input line: one holding white space,
/// a quote or a backslash goes in double quotes with backslash escapes, so a
/// password with a space stays one word.
std::string input_word(std::string_view word) {
    if (!word.empty() && word.find_first_of(" \t\"'\\") == std::string_view::npos)
        return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

Result<std::string> joined_input(const std::vector<Text>& texts, std::string_view separator, bool as_words,
                                 const Secrets& secrets) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += separator;
        std::string text = OMBA_TRY(texts[i].resolve(secrets));
        out += as_words ? input_word(text) : text;
    }
    return out;
}

Result<std::optional<std::string>> prepare_input(const Stdin& input, const Secrets& secrets) {
    switch (input.kind) {
    case Stdin::Kind::None:
        return std::optional<std::string>();
    case Stdin::Kind::Lines:
        return std::optional(OMBA_TRY(joined_input(input.texts, "\n", false, secrets)) + "\n");
    case Stdin::Kind::Words:
        return std::optional(OMBA_TRY(joined_input(input.texts, " ", true, secrets)) + "\n");
    case Stdin::Kind::File:
        break;
    }
    auto bytes = io::read_file(input.file, 16u << 20);
    if (!bytes)
        return Error(fmt::format("{}: {}", input.file.string(), bytes.error().message));
    return std::optional(std::move(bytes).value() + "\n");
}

Status write_named(const fs::path& path, std::string_view bytes) {
    auto written = io::write_atomic(path, bytes);
    if (!written)
        return Error(fmt::format("{}: {}", path.string(), written.error().message));
    return ok();
}

std::string os_text(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

} // namespace

Result<std::string> LiveStepRunner::run(const Command& command, const Secrets& secrets) {
    Captured captured = OMBA_TRY(capture(command, secrets));
    return std::move(captured.text);
}

Result<LiveStepRunner::Captured> LiveStepRunner::capture(const Command& command, const Secrets& secrets) {
    runner::Invocation invocation;
    invocation.program = command.program;
    for (const auto& arg : command.args) {
        // Another process may read a command line; a secret travels on standard input only.
        if (arg.is_secret())
            return Error(fmt::format("{}: refusing {} on the command line", command.program, arg.shown()));
        invocation.args.push_back(std::get<std::string>(arg.value));
    }
    invocation.input = OMBA_TRY(prepare_input(command.stdin_input, secrets));
    invocation.timeout = command.timeout;
    invocation.redactions = redactions_of(secrets);

    runner::ProcessOutput output = OMBA_TRY(m_runner.execute(invocation));
    std::string text = runner::combined_output(output, invocation.redactions);
    if (output.status.success())
        return Captured{std::move(text), std::move(output.out)};
    std::string tail = runner::trim_and_cut(text, kStepErrorChars);
    if (output.status.kind == runner::ExitStatus::Kind::TimedOut)
        return Error(runner::timeout_text(command.program, command.timeout.value_or(m_runner.default_timeout()), tail));
    return Error(fmt::format("{} exited {}: {}", command.program, step_status_words(output.status), tail));
}

Status LiveStepRunner::act(const Action& action, const Secrets& secrets) {
    struct Performer {
        LiveStepRunner& self;
        const Secrets& secrets;

        Status operator()(const Action::Run& run) const {
            OMBA_TRY(self.run(run.command, secrets));
            return ok();
        }
        Status operator()(const Action::WriteSecret& write) const {
            const auto& value = secrets.get(write.secret);
            if (!value)
                return Error(fmt::format("missing secret {}", placeholder(write.secret)));
            return write_named(write.path, *value);
        }
        Status operator()(const Action::WriteFile& write) const { return write_named(write.path, write.contents); }
        Status operator()(const Action::Redirect& redirect) const {
            // Only standard output: tools add status lines on standard error
            // ("YES (0)" after an authorization rule), which would spoil the file.
            auto captured = OMBA_TRY(self.capture(redirect.command, secrets));
            return write_named(redirect.path, captured.out);
        }
        Status operator()(const Action::Remove& remove) const {
            std::error_code error;
            fs::remove(remove.path, error);
            if (error && error != std::errc::no_such_file_or_directory)
                return Error(os_text(error));
            return ok();
        }
        Status operator()(const Action::Rename& rename) const {
            std::error_code error;
            fs::rename(rename.from, rename.to, error);
            if (error)
                return Error(os_text(error));
            return ok();
        }
    };
    return std::visit(Performer{*this, secrets}, action.value);
}

Result<bool> evaluate_check(const Check& check, const Secrets& secrets, StepRunner& runner) {
    std::string output = OMBA_TRY(runner.run(check.command, secrets));
    switch (check.kind) {
    case Check::Kind::Succeeds:
        return true;
    case Check::Kind::OutputContains:
        return output.find(check.text) != std::string::npos;
    case Check::Kind::OutputLacks:
        break;
    }
    return output.find(check.text) == std::string::npos;
}

bool check_passes(const Check& check, const Secrets& secrets, StepRunner& runner) {
    Result<bool> answer = evaluate_check(check, secrets, runner);
    return answer.ok() && *answer;
}

bool LiveStepRunner::verify(const Check& check, const Secrets& secrets) {
    return check_passes(check, secrets, *this);
}

bool LiveStepRunner::skip_if(const Check& check, const Secrets& secrets) {
    return check_passes(check, secrets, *this);
}

Result<std::string> DryStepRunner::run(const Command& command, const Secrets&) {
    m_lines.push_back(command.render());
    return std::string();
}

Status DryStepRunner::act(const Action& action, const Secrets&) {
    m_lines.push_back(action.render());
    return ok();
}

bool DryStepRunner::verify(const Check& check, const Secrets&) {
    m_lines.push_back("verify: " + check.render());
    return true;
}

bool DryStepRunner::skip_if(const Check& check, const Secrets&) {
    m_lines.push_back("skip if: " + check.render());
    return false;
}

namespace {

/// Runs one step's actions and checks; the error text of the first that fails.
std::optional<std::string> perform_step(const Step& step, StepRunner& runner, const Secrets& secrets) {
    for (const auto& action : step.actions)
        if (auto done = runner.act(action, secrets); !done)
            return done.error().message;
    for (const auto& check : step.verify)
        if (!runner.verify(check, secrets))
            return "verification failed: " + check.render();
    return std::nullopt;
}

void roll_back(std::vector<const Step*>& undo_stack, StepRunner& runner, const Secrets& secrets, Outcome& outcome) {
    bool access_not_restored = false;
    while (!undo_stack.empty()) {
        const Step& step = *undo_stack.back();
        undo_stack.pop_back();
        if (access_not_restored && step.undo_role == UndoRole::RemovesWayBack && !step.undo.empty()) {
            outcome.rollback_errors.emplace_back(step.id, std::string(kKeptWayBack));
            continue;
        }
        for (const auto& action : step.undo) {
            if (auto done = runner.act(action, secrets); !done) {
                outcome.rollback_errors.emplace_back(step.id, done.error().message);
                if (step.undo_role == UndoRole::RestoresAccess)
                    access_not_restored = true;
            }
        }
        outcome.rolled_back.push_back(step.id);
    }
}

} // namespace

Outcome execute_plan(const std::vector<Step>& steps, StepRunner& runner, const Secrets& secrets) {
    Outcome outcome;
    std::vector<const Step*> undo_stack;
    for (const Step& step : steps) {
        if (step.skip_if && runner.skip_if(*step.skip_if, secrets)) {
            outcome.skipped.push_back(step.id);
            if (step.commit_point)
                undo_stack.clear();
            continue;
        }
        // On the stack before its first action: a half-done step is undone too.
        undo_stack.push_back(&step);
        if (auto error = perform_step(step, runner, secrets)) {
            outcome.failed.emplace(step.id, std::move(*error));
            roll_back(undo_stack, runner, secrets, outcome);
            return outcome;
        }
        outcome.ran.push_back(step.id);
        if (step.commit_point)
            undo_stack.clear();
    }
    outcome.completed = true;
    return outcome;
}

std::string Outcome::summary() const {
    if (completed)
        return fmt::format("done: {}", fmt::join(ran, ", "));
    std::string text = fmt::format("failed at {}: {}; rolled back: {}", failed ? failed->first : "",
                                   failed ? failed->second : "", fmt::join(rolled_back, ", "));
    if (!rollback_errors.empty()) {
        std::vector<std::string> errors;
        for (const auto& [id, error] : rollback_errors)
            errors.push_back(fmt::format("{}: {}", id, error));
        text += fmt::format("; ROLLBACK INCOMPLETE ({}) \u2014 check the accounts by hand", fmt::join(errors, "; "));
    }
    return text;
}

} // namespace omba::lockdown
