#include "runner/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/io/fd.h"

extern char** environ;

namespace omba::runner {

namespace {

constexpr size_t kOutputCap = 8u << 20;
/// How long output is still read after the process ended while something it
/// left behind keeps the pipes open.
constexpr std::chrono::milliseconds kDrainGrace{200};

using io::Fd;

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error(os_error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

/// posix_spawn's attribute and file-action objects, released together.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    /// Children start with no blocked signal and default dispositions, whatever
    /// the caller ignores (the daemon ignores SIGPIPE).
    void reset_signals(short extra_flags) {
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr,
                                 static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
    }

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args, SpawnSetup& setup) {
    if (!program.is_absolute())
        return Error("not an absolute path");
    const std::string path = program.string();
    auto argv = make_argv(path, args);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0)
        return Error(os_error_text(rc));
    return pid;
}

ExitStatus decode_status(int status) {
    ExitStatus result;
    if (WIFSIGNALED(status)) {
        result.kind = ExitStatus::Kind::Signalled;
        result.signal = WTERMSIG(status);
        result.core_dumped = WCOREDUMP(status);
    } else {
        result.kind = ExitStatus::Kind::Exited;
        result.code = WEXITSTATUS(status);
    }
    return result;
}

int wait_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

/// Keeps a write to a closed pipe from raising SIGPIPE in this process: the
/// signal is blocked for this thread while feeding the child, and one raised
/// by our write is taken back before the old mask returns.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &m_old);
    }
    ~SigpipeGuard() {
        if (m_raised && !m_was_pending) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            timespec zero{0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_old;
    bool m_was_pending = false;
    bool m_raised = false;
};

void read_into(Fd& fd, std::string& sink) {
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            size_t room = kOutputCap - std::min(kOutputCap, sink.size());
            sink.append(buffer, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        fd.reset(); // end of file or a read error: nothing more comes
        return;
    }
}

} // namespace

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

Result<ProcessOutput> run_process(const ProcessRequest& request) {
    Pipe out = OMBA_TRY(make_pipe());
    Pipe err = OMBA_TRY(make_pipe());
    Pipe in;
    SpawnSetup setup;
    if (request.input) {
        in = OMBA_TRY(make_pipe());
        posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
    // A group of its own, so that a time-out ends whatever the tool started too.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    setup.reset_signals(POSIX_SPAWN_SETPGROUP);
    pid_t pid = OMBA_TRY(spawn(request.program, request.args, setup));
    out.write.reset();
    err.write.reset();
    in.read.reset();

    SigpipeGuard sigpipe;
    for (Fd* fd : {&out.read, &err.read, &in.write})
        if (*fd)
            set_nonblocking(fd->get());

    ProcessOutput result;
    const std::string empty;
    const std::string& input = request.input ? *request.input : empty;
    size_t written = 0;
    if (in.write && input.empty())
        in.write.reset();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + request.timeout;
    std::optional<Clock::time_point> drain_until;
    std::optional<int> wait_status;
    bool timed_out = false;
    while (true) {
        if (!wait_status) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                wait_status = status;
        }
        const bool pipes_open = out.read || err.read;
        if (wait_status && !pipes_open)
            break;
        const auto now = Clock::now();
        if (wait_status) {
            if (!drain_until)
                drain_until = now + kDrainGrace;
            if (now >= *drain_until)
                break;
        } else if (now >= deadline) {
            timed_out = true;
            break;
        }

        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        for (Fd* fd : {&out.read, &err.read})
            if (*fd)
                fds[count++] = pollfd{fd->get(), POLLIN, 0};
        if (in.write)
            fds[count++] = pollfd{in.write.get(), POLLOUT, 0};
        // With the pipes closed the child's end is noticed by waitpid alone, so look again soon.
        auto wait_for = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        wait_for = std::min(wait_for, pipes_open ? std::chrono::milliseconds(50) : std::chrono::milliseconds(2));
        int ready = ::poll(fds.data(), count, static_cast<int>(std::max<int64_t>(wait_for.count(), 1)));
        if (ready <= 0)
            continue;
        if (out.read)
            read_into(out.read, result.out);
        if (err.read)
            read_into(err.read, result.err);
        while (in.write && written < input.size()) {
            ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The child closed its input: what it did not read is dropped.
            if (n < 0 && errno == EPIPE)
                sigpipe.raised();
            in.write.reset();
        }
        if (in.write && written == input.size())
            in.write.reset();
    }

    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        wait_blocking(pid);
        result.status.kind = ExitStatus::Kind::TimedOut;
        return result;
    }
    result.status = decode_status(*wait_status);
    return result;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = other.m_reaped;
    }
    return *this;
}

bool Child::try_wait() {
    if (m_pid <= 0 || m_reaped)
        return true;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD))
        m_reaped = true;
    return m_reaped;
}

void Child::kill(int signal) {
    if (m_pid > 0 && !m_reaped)
        ::kill(m_pid, signal);
}

void Child::wait() {
    if (m_pid <= 0 || m_reaped)
        return;
    wait_blocking(m_pid);
    m_reaped = true;
}

Result<Child> start_process(const std::filesystem::path& program, const std::vector<std::string>& args, Output output,
                            Session session) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == Output::Null) {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    setup.reset_signals(session == Session::New ? POSIX_SPAWN_SETSID : 0);
    pid_t pid = OMBA_TRY(spawn(program, args, setup));
    return Child(pid);
}

} // namespace omba::runner
