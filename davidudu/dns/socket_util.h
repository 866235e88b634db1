#pragma once

// Small helpers over the socket calls the resolver makes.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/result.h"
#include "davidudu/dns/socket_address.h"

namespace omba::dns {

/// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1; // -1 when empty
};

/// The system's text for the current errno ("Connection refused").
Error os_error();
Error os_error(int code);

/// Receive and send time-outs in milliseconds; a negative value leaves one as
/// it is. Failures are ignored.
void set_timeouts(int fd, int receive_ms, int send_ms);

/// A connected stream socket, the connection bounded by `timeout_ms`.
[[nodiscard]] Result<Fd> connect_stream(const SocketAddress& address, int timeout_ms);

/// Reads exactly `size` bytes; an early end of the stream is a failure.
[[nodiscard]] Status read_exact(int fd, uint8_t* out, size_t size);
[[nodiscard]] Status write_all(int fd, const uint8_t* data, size_t size);

/// The socket's own address (with the real port after binding port 0).
[[nodiscard]] Result<SocketAddress> local_address(int fd);

} // namespace omba::dns
