#include "wire/line_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
            // Bytes already there are read even with no time left.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
            pollfd waiting{m_fd, POLLIN, 0};
            int ready = ::poll(&waiting, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
            if (ready == 0)
                return Outcome::TimedOut;
            if (ready < 0) {
                int error = errno;
                if (error == EINTR && m_options.retry_interrupted)
                    continue;
                m_failure = system_text(error);
                return Outcome::Failed;
            }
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
