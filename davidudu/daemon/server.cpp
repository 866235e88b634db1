#include "davidudu/daemon/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "davidudu/common/log.h"
#include "davidudu/common/system_error.h"

namespace omba::davidudu::daemon {

namespace {

using namespace std::chrono_literals;

constexpr int kAcceptErrorPauseMs = 200;
constexpr auto kReceiveTimeout = 60s;
constexpr auto kSendTimeout = 10s;

bool stop_asked(const std::atomic<bool>& stop, const std::atomic<bool>& signal_stop) {
    return stop.load(std::memory_order_acquire) || signal_stop.load(std::memory_order_acquire);
}

Status set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return Error(system_error_text(errno));
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (::fcntl(fd, F_SETFL, wanted) != 0)
        return Error(system_error_text(errno));
    return ok();
}

// Steps 2 to 4 of the set-up: bound, listening, open to everyone, non-blocking.
Result<wire::UnixSocket> open_listener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must fit with its terminating NUL, and a NUL inside it would
    // bind a different, shorter name.
    if (path.size() >= sizeof address.sun_path)
        return Error(path + ": " + system_error_text(ENAMETOOLONG));
    if (path.empty() || path.find('\0') != std::string::npos)
        return Error(path + ": " + system_error_text(EINVAL));
    std::memcpy(address.sun_path, path.data(), path.size());

    wire::UnixSocket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return Error(path + ": " + system_error_text(errno));
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), SOMAXCONN) != 0)
        return Error(path + ": " + system_error_text(errno));
    if (::chmod(path.c_str(), 0666) != 0)
        return Error(system_error_text(errno));
    OMBA_TRY(set_blocking(listener.fd(), false));
    return listener;
}

// Sleeps until `fd` is readable (when not -1), the bell rings or `timeout_ms`
// passes (-1: no end). Interrupted by a signal, it returns early: the loop
// then looks at its flags, which the signal's handler may have set.
void wait_for(int fd, const io::Doorbell* bell, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {bell != nullptr ? bell->fd() : -1, POLLIN, 0}};
    (void)::poll(fds, 2, timeout_ms);
}

int64_t steady_ms() {
    return SteadyClock::instance().now_ms();
}

// How long an idle loop may sleep at `now_ms`: until the next count of
// refusals is due, and without a bell to wake it for a stop at most
// `kStopLookMs`; -1 for as long as it takes.
int idle_wait_ms(const RefusalLog& refusals, bool rung_for_stop, int64_t now_ms) {
    int64_t wait = rung_for_stop ? -1 : kStopLookMs;
    if (const std::optional<int64_t> due = refusals.next_due_ms()) {
        const int64_t until_due = std::clamp<int64_t>(*due - now_ms, 0, std::numeric_limits<int>::max());
        wait = wait < 0 ? until_due : std::min(wait, until_due);
    }
    return static_cast<int>(wait);
}

void handle_accepted(wire::UnixSocket connection, const Paths& paths, const peer::CodeSigning& signing,
                     const ServeConnection& serve, const std::shared_ptr<std::atomic<unsigned>>& live,
                     RefusalLog& refusals) {
    (void)set_blocking(connection.fd(), true);
    (void)connection.set_timeouts(kReceiveTimeout, kSendTimeout);

    // Any local user can knock as often as they like: refusals are counted,
    // not logged one line each.
    peer::Verdict verdict = peer::verify_peer(connection.fd(), paths, signing);
    if (const auto* unknown = std::get_if<peer::Unknown>(&verdict)) {
        refusals.refused("peer unknown, refused", "peer unknown, refused: " + unknown->reason, steady_ms());
        return;
    }
    if (const auto* refused = std::get_if<peer::Refused>(&verdict)) {
        refusals.refused("refused, " + std::string(refused->kind), "refused: " + refused->reason, steady_ms());
        return;
    }
    const auto& accepted = std::get<peer::Accepted>(verdict);
    std::string peer = peer::peer_text(accepted.info);
    log("connection from " + peer + " (" + accepted.peer_class + ")");

    // Raised before the test and lowered by each ending thread, so endings
    // racing with this test never let a seventeenth connection run.
    if (live->fetch_add(1, std::memory_order_acq_rel) >= kMaxConnections) {
        live->fetch_sub(1, std::memory_order_acq_rel);
        refusals.refused("too many connections; refused", "too many connections; refused " + peer, steady_ms());
        return;
    }
    Result<std::thread> thread = thread::spawn(
        "socket connection",
        [serve, live, peer, socket = std::move(connection)]() mutable {
            struct Lower {
                std::atomic<unsigned>& count;
                ~Lower() { count.fetch_sub(1, std::memory_order_acq_rel); }
            } lower{*live};
            serve(std::move(socket), peer);
        },
        [](const std::string& name, const std::string& what) { log(name + ": " + what); });
    if (!thread.ok()) {
        // The lambda (and the connection in it) is gone; so is its count.
        live->fetch_sub(1, std::memory_order_acq_rel);
        log(thread.error().message);
        return;
    }
    thread->detach();
}

} // namespace

Status serve_socket(const Paths& paths, const peer::CodeSigning& signing, ServeConnection serve,
                    const std::atomic<bool>& stop, const std::atomic<bool>& signal_stop, const io::Doorbell* bell) {
    // A socket file left by an earlier run is replaced without asking whether
    // someone still serves it: only this daemon may serve here. (A path with
    // a NUL in it names no file; its prefix must not be deleted instead.)
    if (paths.socket.find('\0') == std::string::npos)
        ::unlink(paths.socket.c_str());
    wire::UnixSocket listener = OMBA_TRY(open_listener(paths.socket));
    // Connection threads are not waited for, so the count they lower lives as
    // long as the last of them.
    auto live = std::make_shared<std::atomic<unsigned>>(0);
    RefusalLog refusals;
    // The clock is read once before the line too: its first use may set up
    // state of its own (a sanitizer's type check among it), which must not
    // fall in the loop.
    refusals.flush(steady_ms());
    // Said once everything the loop needs is made: from this line on the
    // server only accepts.
    log("listening on " + paths.socket);
    const bool rung_for_stop = bell != nullptr && bell->valid();
    while (!stop_asked(stop, signal_stop)) {
        const int64_t now = steady_ms();
        refusals.flush(now);
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // A connection, a stop, or refusal counts due for the log.
                wait_for(listener.fd(), bell, idle_wait_ms(refusals, rung_for_stop, now));
            } else if (error != EINTR) {
                log("accept: " + system_error_text(error));
                // The listener stays readable while accepting fails (out of
                // descriptors): only the bell cuts this pause short.
                wait_for(-1, bell, kAcceptErrorPauseMs);
            }
            continue;
        }
        handle_accepted(wire::UnixSocket(fd), paths, signing, serve, live, refusals);
    }
    refusals.flush(std::numeric_limits<int64_t>::max());
    ::unlink(paths.socket.c_str());
    return ok();
}

} // namespace omba::davidudu::daemon
