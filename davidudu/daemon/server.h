#pragma once

// The daemon's Unix socket: open to every local user (mode 0666), each
// connection's peer checked before it gets a byte, at most 16 connections
// served at a time, each on a thread of its own.

#include <atomic>
#include <functional>
#include <string>

#include "base/io/doorbell.h"
#include "base/result.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/peer.h"
#include "wire/socket.h"

namespace omba::davidudu::daemon {

inline constexpr unsigned kMaxConnections = 16;
/// How often an idle server given no bell looks at its stop flags.
inline constexpr int kStopLookMs = 1000;

/// Serves one accepted connection on its own thread, with the peer text for
/// log lines; returns when the connection has ended.
using ServeConnection = std::function<void(wire::UnixSocket socket, const std::string& peer)>;

/// Binds the socket at `paths.socket` and serves it until `stop` or
/// `signal_stop` is set; then removes the socket file. Between connections
/// the loop sleeps in the system until one comes, `bell` rings or a count of
/// refusals is due for the log; each flag must be raised with a ring of the
/// bell. Given no bell (or one the system could not make), it looks at the
/// flags every `kStopLookMs`. The error is the set-up's ("{path}: {}" for the
/// bind or the listen, the system's text for the mode or the non-blocking
/// switch). Connections still running when it returns finish on their own
/// threads.
[[nodiscard]] Status serve_socket(const Paths& paths, const peer::CodeSigning& signing, ServeConnection serve,
                                  const std::atomic<bool>& stop, const std::atomic<bool>& signal_stop,
                                  const io::Doorbell* bell = nullptr);

} // namespace omba::davidudu::daemon
