#pragma once

// A Unix-domain stream socket, owned (closed on destruction) and move-only.
// Failures are the system's own texts.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io/fd.h"
#include "base/result.h"

namespace omba::wire {

/// Who is on the other end, as the kernel saw it at connect time.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

class UnixSocket {
public:
    UnixSocket() = default;
    explicit UnixSocket(int fd) : m_fd(fd) {}

    /// Connects to the socket at `path`.
    [[nodiscard]] static Result<UnixSocket> connect(const std::string& path);
    /// Binds and listens at `path`, replacing a stale socket file there.
    [[nodiscard]] static Result<UnixSocket> listen(const std::string& path, int backlog = 16);

    /// Waits for the next connection on a listening socket.
    [[nodiscard]] Result<UnixSocket> accept() const;

    /// Receive and send time-outs; zero means none.
    [[nodiscard]] Status set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) const;

    /// Writes every byte, resuming after partial writes and interruptions. A
    /// closed peer is a failure, never a SIGPIPE.
    [[nodiscard]] Status send_all(std::string_view bytes) const;

    [[nodiscard]] Result<PeerCredentials> peer() const;

    /// Ends both directions now, waking a thread blocked on this socket.
    void shutdown() const;

    bool valid() const { return static_cast<bool>(m_fd); }
    int fd() const { return m_fd.get(); }
    int release() { return m_fd.release(); }
    void close() { m_fd.reset(); }

private:
    io::Fd m_fd;
};

/// The text of `errno` value `error` ("Connection refused (os error 111)").
std::string system_text(int error);

} // namespace omba::wire
