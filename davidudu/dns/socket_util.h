#pragma once

// Small helpers over the socket calls the resolver makes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/io/doorbell.h"
#include "base/io/fd.h"
#include "base/result.h"
#include "davidudu/dns/socket_address.h"

namespace omba::dns {

using Fd = io::Fd;
using Deadline = std::chrono::steady_clock::time_point;

/// No deadline: a read or write waits as long as the socket's own time-outs let it.
inline constexpr Deadline kNoDeadline = Deadline::max();

/// Milliseconds left until `deadline`, 0 once it has passed (and for less
/// than a millisecond), INT32_MAX for `kNoDeadline`.
int remaining_ms(Deadline deadline);

/// The system's text for the current errno ("Connection refused (os error 111)").
Error os_error();
Error os_error(int code);

/// Receive and send time-outs in milliseconds; a negative value leaves one as
/// it is. Failures are ignored.
void set_timeouts(int fd, int receive_ms, int send_ms);

/// A connected stream socket, the connection bounded by `timeout_ms`.
[[nodiscard]] Result<Fd> connect_stream(const SocketAddress& address, int timeout_ms);

/// Reads exactly `size` bytes; an early end of the stream is a failure, and
/// so is `deadline` passing first (a slow peer cannot stretch the read with a
/// byte now and then). A deadline with no time left is a time-out at once,
/// unless the bytes are already there.
[[nodiscard]] Status read_exact(int fd, uint8_t* out, size_t size, Deadline deadline = kNoDeadline);
/// Writes every byte before `deadline`, as `read_exact` reads.
[[nodiscard]] Status write_all(int fd, const uint8_t* data, size_t size, Deadline deadline = kNoDeadline);

/// The wildcard address of `address`'s family, port 0 ("0.0.0.0:0" or "[::]:0").
const SocketAddress& wildcard_of(const SocketAddress& address);

/// A fresh query ID from the system's entropy source.
uint16_t random_query_id();

/// Writes `id` into the message's first two bytes.
inline void set_message_id(std::vector<uint8_t>& message, uint16_t id) {
    message[0] = static_cast<uint8_t>(id >> 8);
    message[1] = static_cast<uint8_t>(id);
}

/// Adds `fd` to the epoll set `epoll` for `events`, reported with `tag`.
[[nodiscard]] bool epoll_watch(int epoll, int fd, uint32_t events, uint64_t tag);

/// The socket's own address (with the real port after binding port 0).
[[nodiscard]] Result<SocketAddress> local_address(int fd);

/// Raised once, when a server stops: every loop blocked on it wakes. Its
/// bell is never cleared, so it stays readable for waiters now and later.
/// Safe to raise from a signal handler (a lock-free store and one write).
class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise() {
        m_raised.store(true, std::memory_order_release);
        m_bell.ring();
    }
    bool raised() const { return m_raised.load(std::memory_order_acquire); }
    /// Readable once raised; for poll next to the socket a loop waits on.
    int fd() const { return m_bell.fd(); }

private:
    std::atomic<bool> m_raised{false};
    io::Doorbell m_bell;
};

} // namespace omba::dns
