#include "wire/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/io/system_error.h"

namespace omba::wire {

namespace {

Result<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return Error("socket path too long or empty: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

timeval to_timeval(std::chrono::milliseconds duration) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
    return tv;
}

using Clock = std::chrono::steady_clock;

/// Whole milliseconds until `deadline`, rounded up; 0 once it has passed.
int millis_left(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<int64_t>(rounded, 1 << 30));
}

Status set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return Error(system_text(errno));
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0)
        return Error(system_text(errno));
    return ok();
}

/// The pending error of a socket whose connection was in progress.
int pending_error(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

std::string system_text(int error) {
    return io::system_error_text(error);
}

Result<UnixSocket> UnixSocket::connect(const std::string& path) {
    sockaddr_un address = OMBA_TRY(address_of(path));
    UnixSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return Error(system_text(errno));
    int rc;
    do {
        rc = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return Error(system_text(errno));
    return socket;
}

Result<UnixSocket> UnixSocket::connect_until(const std::string& path, Clock::time_point deadline,
                                             const std::function<bool(std::chrono::milliseconds)>& pause) {
    sockaddr_un address = OMBA_TRY(address_of(path));
    UnixSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return Error(system_text(errno));
    // A full queue is tried again soon, then less often.
    std::chrono::milliseconds wait(5);
    constexpr std::chrono::milliseconds kLongestWait(100);
    bool in_progress = false;
    for (;;) {
        if (in_progress) {
            pollfd ready{socket.fd(), POLLOUT, 0};
            const int polled = ::poll(&ready, 1, 0);
            if (polled < 0 && errno != EINTR)
                return Error(system_text(errno));
            if (polled > 0) {
                if (const int error = pending_error(socket.fd()); error != 0)
                    return Error(system_text(error));
                break;
            }
        } else {
            const int rc = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            if (rc == 0 || errno == EISCONN)
                break;
            if (errno == EINPROGRESS || errno == EALREADY)
                in_progress = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Error(system_text(errno));
        }
        const int left = millis_left(deadline);
        if (left == 0)
            return Error(system_text(ETIMEDOUT));
        if (!pause(std::min(wait, std::chrono::milliseconds(left))))
            return Error("connect cancelled");
        wait = std::min(wait * 2, kLongestWait);
    }
    OMBA_TRY(set_blocking(socket.fd(), true));
    return socket;
}

Result<UnixSocket> UnixSocket::listen(const std::string& path, int backlog) {
    sockaddr_un address = OMBA_TRY(address_of(path));
    UnixSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return Error(system_text(errno));
    ::unlink(path.c_str());
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Error(path + ": " + system_text(errno));
    if (::listen(socket.fd(), backlog) != 0)
        return Error(path + ": " + system_text(errno));
    return socket;
}

Result<UnixSocket> UnixSocket::accept() const {
    for (;;) {
        int fd = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return UnixSocket(fd);
        if (errno != EINTR && errno != ECONNABORTED)
            return Error(system_text(errno));
    }
}

Status UnixSocket::set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) const {
    timeval rcv = to_timeval(receive);
    if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0)
        return Error(system_text(errno));
    timeval snd = to_timeval(send);
    if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0)
        return Error(system_text(errno));
    return ok();
}

Status UnixSocket::send_all(std::string_view bytes) const {
    return send_bytes(bytes, std::nullopt);
}

Status UnixSocket::send_all_until(std::string_view bytes, Clock::time_point deadline) const {
    return send_bytes(bytes, deadline);
}

Status UnixSocket::send_bytes(std::string_view bytes, std::optional<Clock::time_point> deadline) const {
    while (!bytes.empty()) {
        if (deadline) {
            // Wait for room no longer than the deadline, then send only what
            // fits: a slow reader cannot stretch one send past it.
            const int left = millis_left(*deadline);
            if (left == 0)
                return Error(system_text(ETIMEDOUT));
            pollfd ready{m_fd.get(), POLLOUT, 0};
            const int polled = ::poll(&ready, 1, left);
            if (polled < 0 && errno != EINTR)
                return Error(system_text(errno));
            if (polled <= 0)
                continue; // the deadline is looked at again
        }
        const ssize_t sent =
            ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (sent < 0) {
            if (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue;
            return Error(system_text(errno));
        }
        if (sent == 0)
            return Error("the connection wrote nothing");
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return ok();
}

Result<PeerCredentials> UnixSocket::peer() const {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return Error(system_text(errno));
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

void UnixSocket::shutdown() const {
    if (m_fd)
        ::shutdown(m_fd.get(), SHUT_RDWR);
}

} // namespace omba::wire
