#pragma once

// "lockdown" on the command line: shows, applies, audits, rotates and undoes
// Lockdown plans directly, without the daemon; and the small readers of the
// Lockdown files the daemon looks at.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "base/result.h"
#include "davidudu/platform/facts.h"
#include "davidudu/platform/os.h"
#include "runner/runner.h"

namespace omba::lockdown {

/// The verb's words and options as the command line parsed them.
struct LockdownArgs {
    /// The first word: "plan", "apply", "audit", "rotate" or "break-glass";
    /// none means "plan".
    std::optional<std::string> step;
    bool dry_run = false;                       ///< "--dry-run"
    std::filesystem::path root = "/";           ///< "--root"
    std::optional<std::string> user;            ///< "--user": whose facts are gathered
    std::optional<std::filesystem::path> facts; ///< "--facts": a file of facts, dry runs only
};

/// What the verb reads from and writes to; the defaults are the process's own.
struct LockdownIo {
    LockdownIo(std::ostream& out, std::ostream& err) : out(out), err(err) {}

    std::ostream& out;
    std::ostream& err;
    int input = STDIN_FILENO;
    /// The tools (and their log) the facts queries and live steps run through.
    runner::RunnerOptions runner;
    /// Who sits at the console, when no "--user" names the person.
    std::shared_ptr<const platform::Os> os = std::make_shared<platform::SystemOs>();
    std::function<uid_t()> effective_uid = [] { return ::geteuid(); };
};

/// Runs the verb; the error is the text to print behind "omba-davidudu: ".
[[nodiscard]] Status lockdown_command(const LockdownArgs& args, LockdownIo& io);

/// The facts of the file when there are any, else those gathered for the
/// "--user" person, or for the console user when it is absent.
[[nodiscard]] Result<platform::Facts> command_facts(const std::optional<platform::Facts>& file_facts,
                                                    const LockdownArgs& args, const runner::Runner& runner,
                                                    const platform::Os& os);

/// A facts file's text: one object (every key may be left out, unknown keys
/// are skipped) or an array of the values in field order.
[[nodiscard]] Result<platform::Facts> parse_facts(std::string_view text);

/// The state directory of the installation under `root` ("/" is the real system).
std::filesystem::path lockdown_state_dir(const std::filesystem::path& root);

/// Asks for the login password on `err` and reads one line from `input`,
/// without its line ending; the typing is not echoed when `input` is a
/// terminal. Fails with "no password on stdin" at the end of input or on an
/// empty line.
[[nodiscard]] Result<std::string> read_login_password(int input, std::ostream& err);

/// Whether Lockdown is on: its marker file exists in the state directory.
bool lockdown_is_on(const std::filesystem::path& state_dir);
/// The duvire password from "duvire.key", trimmed; none when the file does
/// not read or holds only white space.
std::optional<std::string> read_duvire_password(const std::filesystem::path& state_dir);
/// The recovery key from "bitlocker.key", read the same way.
std::optional<std::string> read_recovery_key(const std::filesystem::path& state_dir);

} // namespace omba::lockdown
