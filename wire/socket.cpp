#include "wire/socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    while (!bytes.empty()) {
        ssize_t sent = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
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
