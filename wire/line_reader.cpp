#include "wire/line_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wire/socket.h"

namespace omba::wire {

LineReader::LineReader(int fd, LineReaderOptions options) : m_fd(fd), m_options(options), m_buffer(options.chunk) {}

LineReader::Outcome LineReader::next(std::string& line) {
    line.clear();
    for (;;) {
        if (m_begin < m_end) {
            const char* start = m_buffer.data() + m_begin;
            size_t available = m_end - m_begin;
            const void* newline = std::memchr(start, '\n', available);
            if (newline != nullptr) {
                size_t length = static_cast<size_t>(static_cast<const char*>(newline) - start) + 1;
                line.append(start, length);
                m_begin += length;
                return Outcome::Line;
            }
            line.append(start, available);
            m_begin = m_end = 0;
            // The limit is tested only after a read that brought no line feed.
            if (line.size() > m_options.limit)
                return Outcome::TooLong;
        }
        if (m_deadline) {
            // Wait no longer than the deadline for the next bytes; the read
            // below then finds them (or the stream's end) at once.
            const auto left = *m_deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return Outcome::TimedOut;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd ready{m_fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
            if (polled < 0) {
                const int error = errno;
                if (error == EINTR && m_options.retry_interrupted)
                    continue;
                m_failure = system_text(error);
                return Outcome::Failed;
            }
            if (polled == 0)
                continue; // the deadline is looked at again
        }
        ssize_t got = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (got < 0) {
            int error = errno;
            if (error == EINTR && m_options.retry_interrupted)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return Outcome::TimedOut;
            m_failure = system_text(error);
            return Outcome::Failed;
        }
        if (got == 0) {
            if (!line.empty() && m_options.partial_at_end)
                return Outcome::Line;
            return Outcome::Closed;
        }
        m_begin = 0;
        m_end = static_cast<size_t>(got);
    }
}

} // namespace omba::wire
