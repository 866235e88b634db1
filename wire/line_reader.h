#pragma once

// Cuts a socket's byte stream into lines. Bytes come from one read buffer,
// refilled with single reads; what follows a line feed stays for the next
// line. Both programs read this way, with their own buffer sizes and their
// own view of an interrupted read and of the stream's end.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "wire/envelope.h"

namespace omba::wire {

struct LineReaderOptions {
    /// One read takes at most this many bytes (64 KiB on the Davidudu, 8 KiB
    /// on the Duvire).
    size_t chunk = 65536;
    /// Checked after a read that brought no line feed.
    size_t limit = kLineLimit;
    /// Repeat a read a signal interrupted (the Davidudu) or fail it (the Duvire).
    bool retry_interrupted = true;
    /// At the end of the stream, hand on a partial line (the Davidudu) or fail.
    bool partial_at_end = true;
};

class LineReader {
public:
    enum class Outcome : uint8_t {
        /// `line` holds the bytes up to and including the line feed (none for
        /// a partial last line).
        Line,
        /// The stream ended (with nothing collected, or with `partial_at_end` off).
        Closed,
        /// The read time-out ran out (or the read would block).
        TimedOut,
        /// More than `limit` bytes without a line feed.
        TooLong,
        /// Any other read failure; `failure()` has the system's text.
        Failed,
    };

    LineReader(int fd, LineReaderOptions options);

    /// Reads the next line into `line` (replacing its contents).
    Outcome next(std::string& line);

    /// Bounds the reads from now on: once `deadline` passes with no line
    /// complete, `next` answers `TimedOut`, however often bytes arrive. None
    /// leaves only the socket's own time-out.
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }

    const std::string& failure() const { return m_failure; }

private:
    int m_fd; // not owned
    LineReaderOptions m_options;
    std::vector<char> m_buffer; // one read's bytes
    size_t m_begin = 0;         // first unread byte in m_buffer
    size_t m_end = 0;           // one past the last read byte
    std::string m_failure;      // text of the last failed read
    std::optional<std::chrono::steady_clock::time_point> m_deadline; // none: the socket's time-out only
};

} // namespace omba::wire
