#pragma once

// The Davidudu's log: one line "{UTC time} omba-davidudu: {message}" per
// event on standard output, which launchd sends to "davidudu.log". Messages
// carry texts from outside (peers' paths, versions, host names, file
// contents); their control characters are written out, so no text can end a
// line early or start a forged one. Past 10 MiB the log file is moved to
// "davidudu.log.1" and a fresh one is begun.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace omba::davidudu {

/// The size past which the log file is rotated.
inline constexpr off_t kLogRotateBytes = 10 * 1024 * 1024;

/// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();

/// `text` with its control characters written out: "\n", "\r" and "\t" as
/// such, the other C0 controls and DEL as "\x1b", the C1 controls and the
/// line and paragraph separators as "\u{85}", "\u{2028}". Everything else,
/// bytes that are not UTF-8 included, is kept.
std::string escape_controls(std::string_view text);

/// The line as written, without the line feed; the message escaped.
std::string log_line(std::string_view message);

/// Writes the line and a line feed to standard output in one write, so lines
/// of several threads never interleave; then rotates the log file when it has
/// grown past `kLogRotateBytes`.
void log(std::string_view message);

/// Names the file standard output is sent to, for the rotation: it is rotated
/// only while standard output is that very file (a dev run in a terminal or
/// a test's pipe is never touched). An empty path turns the rotation off.
void set_log_file(std::filesystem::path file);

/// Moves `file` to "{file}.1" (replacing an older one) and continues standard
/// output, and standard error when it went to the same file, in a fresh file
/// of the old one's mode and owner, when standard output is `file` and it has
/// grown past `limit` bytes. Whether it rotated.
bool rotate_log_if_past(const std::filesystem::path& file, off_t limit);

/// Refusals of peers, counted: the first of each kind in a second is logged
/// as it stands, the others of that second only counted, and the count is
/// logged once the second is over ("{kind}: {n} more within a second, not
/// logged one by one", the kind such as "refused, no audit token"). Used by
/// one thread, the accept loop.
class RefusalLog {
public:
    using Sink = void (*)(std::string_view line);
    explicit RefusalLog(Sink sink = &log) : m_sink(sink) {}

    /// A refusal of `kind` at the monotonic instant `now_ms`; `line` is
    /// logged unless one of its kind was within the last second.
    void refused(std::string_view kind, std::string_view line, int64_t now_ms);
    /// Logs the counts of the kinds whose second is over.
    void flush(int64_t now_ms);
    /// The monotonic instant at which `flush` next has a count to log; none
    /// while no refusal is held back.
    std::optional<int64_t> next_due_ms() const;

private:
    struct Window {
        int64_t start_ms = 0; // when the line that opened it was logged
        uint64_t held = 0;    // refusals since then not logged
    };
    Sink m_sink;
    std::map<std::string, Window, std::less<>> m_windows;
};

} // namespace omba::davidudu
