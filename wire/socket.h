#pragma once

// A Unix-domain stream socket, owned (closed on destruction) and move-only.
// Failures are the system's own texts.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
    /// Connects to the socket at `path` by `deadline` ("Connection timed out"
    /// after it). While the listener's queue is full it tries again, waiting
    /// in between through `pause`, which waits up to the given time and says
    /// false when the caller gives up ("connect cancelled"). The socket is
    /// blocking once connected.
    [[nodiscard]] static Result<UnixSocket> connect_until(const std::string& path,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          const std::function<bool(std::chrono::milliseconds)>& pause);
    /// Binds and listens at `path`, replacing a stale socket file there.
    [[nodiscard]] static Result<UnixSocket> listen(const std::string& path, int backlog = 16);

    /// Waits for the next connection on a listening socket.
    [[nodiscard]] Result<UnixSocket> accept() const;

    /// Receive and send time-outs; zero means none.
    [[nodiscard]] Status set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) const;

    /// Writes every byte, resuming after partial writes and interruptions. A
    /// closed peer is a failure, never a SIGPIPE.
    [[nodiscard]] Status send_all(std::string_view bytes) const;
    /// The same, all of it by `deadline` ("Connection timed out" after it),
    /// however slowly the peer reads.
    [[nodiscard]] Status send_all_until(std::string_view bytes, std::chrono::steady_clock::time_point deadline) const;

    [[nodiscard]] Result<PeerCredentials> peer() const;

    /// Ends both directions now, waking a thread blocked on this socket.
    void shutdown() const;

    bool valid() const { return static_cast<bool>(m_fd); }
    int fd() const { return m_fd.get(); }
    int release() { return m_fd.release(); }
    void close() { m_fd.reset(); }

private:
    /// Every byte, by `deadline` when there is one, else as the socket's own
    /// send time-out allows.
    Status send_bytes(std::string_view bytes, std::optional<std::chrono::steady_clock::time_point> deadline) const;

    io::Fd m_fd;
};

/// The text of `errno` value `error` ("Connection refused (os error 111)").
std::string system_text(int error);

} // namespace omba::wire
