#include "davidudu/dns/socket_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/crypto/crypto.h"
#include "base/io/system_error.h"

namespace omba::dns {

Error os_error(int code) {
    return Error(io::system_error_text(code));
}
Error os_error() {
    return os_error(errno);
}

void set_timeouts(int fd, int receive_ms, int send_ms) {
    auto as_timeval = [](int ms) {
        timeval tv{};
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        return tv;
    };
    if (receive_ms >= 0) {
        timeval tv = as_timeval(receive_ms);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (send_ms >= 0) {
        timeval tv = as_timeval(send_ms);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
}

Result<Fd> connect_stream(const SocketAddress& address, int timeout_ms) {
    Fd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return os_error();
    if (::connect(fd.get(), address.raw(), address.length()) != 0) {
        if (errno != EINPROGRESS)
            return os_error();
        pollfd waiting{fd.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return os_error();
        if (ready == 0)
            return os_error(ETIMEDOUT);
        int code = 0;
        socklen_t length = sizeof code;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &code, &length) != 0)
            return os_error();
        if (code != 0)
            return os_error(code);
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

const SocketAddress& wildcard_of(const SocketAddress& address) {
    static const SocketAddress any_v4 = *SocketAddress::parse("0.0.0.0:0");
    static const SocketAddress any_v6 = *SocketAddress::parse("[::]:0");
    return address.is_v4() ? any_v4 : any_v6;
}

uint16_t random_query_id() {
    // Drawn from the system a batch at a time: one call for many forwarded
    // queries instead of one each. Each ID is used once.
    constexpr size_t kBatch = 128;
    thread_local uint8_t bytes[2 * kBatch];
    thread_local size_t next = kBatch;
    if (next == kBatch) {
        crypto::fill_random(bytes);
        next = 0;
    }
    const size_t at = 2 * next++;
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

int remaining_ms(Deadline deadline) {
    if (deadline == kNoDeadline)
        return INT32_MAX;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
}

namespace {

/// Waits until `fd` is ready for `events` or `deadline` passes (a time-out,
/// reported as the socket time-out's own text).
Status wait_ready(int fd, short events, Deadline deadline) {
    if (deadline == kNoDeadline)
        return ok();
    while (true) {
        pollfd waiting{fd, events, 0};
        int ready = ::poll(&waiting, 1, remaining_ms(deadline));
        if (ready > 0)
            return ok();
        if (ready == 0)
            return os_error(EAGAIN);
        if (errno != EINTR)
            return os_error();
    }
}

} // namespace

Status read_exact(int fd, uint8_t* out, size_t size, Deadline deadline) {
    // With a deadline every receive is preceded by a bounded wait and never
    // blocks itself.
    const int flags = deadline == kNoDeadline ? 0 : MSG_DONTWAIT;
    size_t done = 0;
    while (done < size) {
        OMBA_TRY(wait_ready(fd, POLLIN, deadline));
        ssize_t got = ::recv(fd, out + done, size - done, flags);
        if (got < 0) {
            if (errno == EINTR || (flags != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue;
            return os_error();
        }
        if (got == 0)
            return Error("the stream ended early");
        done += static_cast<size_t>(got);
    }
    return ok();
}

Status write_all(int fd, const uint8_t* data, size_t size, Deadline deadline) {
    const int flags = MSG_NOSIGNAL | (deadline == kNoDeadline ? 0 : MSG_DONTWAIT);
    size_t done = 0;
    while (done < size) {
        OMBA_TRY(wait_ready(fd, POLLOUT, deadline));
        ssize_t sent = ::send(fd, data + done, size - done, flags);
        if (sent < 0) {
            if (errno == EINTR || ((flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue;
            return os_error();
        }
        done += static_cast<size_t>(sent);
    }
    return ok();
}

Result<SocketAddress> local_address(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return os_error();
    std::optional<SocketAddress> address = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
    if (!address)
        return Error("not an internet socket");
    return *address;
}

bool epoll_watch(int epoll, int fd, uint32_t events, uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

} // namespace omba::dns
