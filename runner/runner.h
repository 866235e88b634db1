#pragma once

// The one door through which the programs run system tools.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runner/process.h"
#include "runner/tool_paths.h"

namespace omba::runner {

/// A value that must never show in a text built from tool output, and what
/// stands in its place.
struct Redaction {
    std::string value;
    std::string placeholder;
};

/// One run of a tool with everything a caller may set.
struct Invocation {
    std::string program; ///< the tool's name: an absolute macOS path such as "/sbin/pfctl"
    std::vector<std::string> args;
    /// Fed to standard input (passwords travel here, never in `args`); none
    /// connects standard input to the null device.
    std::optional<std::string> input;
    /// None takes the runner's default.
    std::optional<std::chrono::milliseconds> timeout;
    /// Replaced in the output before it enters an error text.
    std::vector<Redaction> redactions;
};

/// How many characters of a failing tool's trimmed output its error keeps.
inline constexpr size_t kErrorOutputChars = 400;
inline constexpr std::chrono::milliseconds kDefaultTimeout{30000};

/// Receives one log message (without time or program prefix).
using LogSink = std::function<void(std::string_view message)>;

struct RunnerOptions {
    ToolPaths tools = ToolPaths::system();
    LogSink log;
    std::chrono::milliseconds timeout = kDefaultTimeout;
};

/// Records every change command in an action log and, unless it is a dry run,
/// runs it. Copies share one log. Queries (`spawn`) always run.
class Runner {
public:
    /// Runs what it records.
    static Runner real(RunnerOptions options = {});
    /// Records and logs "dry-run: {}" instead of running.
    static Runner dry_run(RunnerOptions options = {});

    /// A change: the rendered line is appended to the action log; a dry run
    /// logs it and answers an empty output, a real run answers `spawn`.
    [[nodiscard]] Result<std::string> run(std::string_view program, std::vector<std::string> args) const;

    /// A query, run whatever the mode. The answer is standard output followed
    /// by standard error (invalid UTF-8 replaced), untrimmed; a failure reads
    /// "{program}: {system error}" when the tool cannot start,
    /// "{program} exited {status}: {first 400 characters of the trimmed output}"
    /// when it fails, and "{program} timed out after {n} s and was stopped" (with
    /// ": {output}" when it printed anything) when it outlives its time.
    [[nodiscard]] Result<std::string> spawn(std::string_view program, std::vector<std::string> args) const;
    [[nodiscard]] Result<std::string> spawn(const Invocation& invocation) const;

    /// The captured run itself, for callers that shape their own texts. The
    /// error is only a failed start ("{program}: {system error}").
    [[nodiscard]] Result<ProcessOutput> execute(const Invocation& invocation) const;

    /// A copy of the action log.
    std::vector<std::string> actions() const;
    bool is_dry_run() const { return m_dry_run; }
    const ToolPaths& tools() const;
    /// The time-out of an invocation that names none.
    std::chrono::milliseconds default_timeout() const;
    /// Writes one message to the runner's log, if it has one.
    void log(std::string_view message) const;

private:
    struct Shared;
    Runner(std::shared_ptr<Shared> shared, bool dry_run) : m_shared(std::move(shared)), m_dry_run(dry_run) {}

    std::shared_ptr<Shared> m_shared; // the action log, tools and log sink, shared by copies
    bool m_dry_run = false;           // changes are only recorded
};

/// "exit status: 1", "signal: 9", "signal: 11 (core dumped)".
std::string status_words(const ExitStatus& status);

/// Standard output then standard error, invalid UTF-8 replaced, each redaction's value replaced by its placeholder.
std::string combined_output(const ProcessOutput& output, const std::vector<Redaction>& redactions);

/// The text with every redaction applied (longer values first, so one value
/// inside another cannot leave a piece behind).
std::string redact(std::string text, const std::vector<Redaction>& redactions);

/// "{program} timed out after {n} s and was stopped", with ": {tail}" when the tool printed anything.
std::string timeout_text(std::string_view program, std::chrono::milliseconds limit, std::string_view tail);

/// Trimmed of white space at both ends and cut to its first `max_chars` characters (not bytes).
std::string trim_and_cut(std::string_view text, size_t max_chars);

/// Writes the file atomically, then makes it readable by everyone (0644).
[[nodiscard]] Status write_readable_file(const std::filesystem::path& path, std::string_view text);

} // namespace omba::runner
