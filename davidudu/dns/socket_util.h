#pragma once

// Small helpers over the socket calls the resolver makes.

#include <cstddef>
#include <cstdint>

#include "base/io/fd.h"
#include "base/result.h"
#include "davidudu/dns/socket_address.h"

namespace omba::dns {

using Fd = io::Fd;

/// The system's text for the current errno ("Connection refused (os error 111)").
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
