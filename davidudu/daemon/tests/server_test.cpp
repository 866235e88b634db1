// The socket server in this process: its set-up failures, the socket file's
// life (a stale one replaced, mode 0666 while serving, gone after the stop),
// and both stop flags.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/io/tests/test_folder.h"
#include "davidudu/daemon/server.h"
#include "davidudu/daemon/tests/wait_until.h"

namespace omba::davidudu::daemon {
namespace {

using io::testing::mode_of;

bool is_socket_file(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Runs the server on its own thread until the test raises a flag (and
// rings the bell, when the server has one).
class Serving {
public:
    Serving(const Paths& paths, ServeConnection serve, const io::Doorbell* bell = nullptr) : m_bell(bell) {
        m_done = std::async(std::launch::async, [this, paths, serve, bell] {
            thread_id = ::gettid();
            return serve_socket(paths, m_signing, serve, stop, signal_stop, bell);
        });
    }
    ~Serving() {
        stop = true;
        if (m_bell != nullptr)
            m_bell->ring();
        if (m_done.valid())
            (void)m_done.get();
    }
    Status finish() { return m_done.get(); }

    std::atomic<bool> stop{false};
    std::atomic<bool> signal_stop{false};
    std::atomic<pid_t> thread_id{0};

private:
    peer::UnsignedCodeSigning m_signing;
    const io::Doorbell* m_bell;
    std::future<Status> m_done;
};

bool wait_for_socket(const std::filesystem::path& path) {
    return testing::wait_until([&] { return is_socket_file(path); }, std::chrono::seconds(5));
}

TEST(SocketServer, ReplacesAStaleFileServesAtMode0666AndRemovesItsFile) {
    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
    ASSERT_TRUE(paths.ensure_dirs().ok());
    std::ofstream(paths.socket) << "left by an earlier run";

    Serving serving(paths,
                    [](wire::UnixSocket socket, const std::string& peer) { (void)socket.send_all(peer + "\n"); });
    ASSERT_TRUE(wait_for_socket(paths.socket));
    // The file appears at its bind, with the umask's mode; the server opens
    // it to everyone just after.
    EXPECT_TRUE(testing::wait_until([&] { return mode_of(paths.socket) == 0666u; }, std::chrono::seconds(10)))
        << std::oct << mode_of(paths.socket);

    // This process is the peer: its own pid and executable come back.
    wire::UnixSocket client = must(wire::UnixSocket::connect(paths.socket));
    char buffer[512];
    const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, MSG_WAITALL);
    const std::string expected = "pid " + std::to_string(::getpid()) + " uid " + std::to_string(::getuid()) + " " +
                                 std::filesystem::canonical("/proc/self/exe").string() + "\n";
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), expected);

    serving.stop = true;
    EXPECT_TRUE(serving.finish().ok());
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
}

TEST(SocketServer, TheSignalFlagEndsItToo) {
    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
    ASSERT_TRUE(paths.ensure_dirs().ok());
    Serving serving(paths, [](wire::UnixSocket, const std::string&) {});
    ASSERT_TRUE(wait_for_socket(paths.socket));
    serving.signal_stop = true;
    EXPECT_TRUE(serving.finish().ok());
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
}

// How often the thread has given up the processor of its own accord: each
// wake-up from a sleep or a wait counts one.
long voluntary_switches(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

TEST(SocketServer, AnIdleServerSleepsUntilAConnectionComesOrItsBellRings) {
    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
    ASSERT_TRUE(paths.ensure_dirs().ok());
    io::Doorbell bell;
    Serving serving(
        paths, [](wire::UnixSocket socket, const std::string&) { (void)socket.send_all("served\n"); }, &bell);
    ASSERT_TRUE(wait_for_socket(paths.socket));
    ASSERT_TRUE(testing::wait_until([&] { return serving.thread_id.load() != 0; }));

    // Idle for five seconds: with a bell for the stop the loop has nothing
    // to look at, where a look at the flags each second woke it five times
    // and a loop that slept between tries a hundred. A busy machine delays
    // wake-ups; it does not add them, but the loop may still be finishing
    // its start-up (its log line) when the count begins.
    const pid_t thread = serving.thread_id.load();
    const long before = voluntary_switches(thread);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long woken = voluntary_switches(thread) - before;
    EXPECT_LE(woken, 2) << "wake-ups of the idle accept loop in 5 s";

    // A connection ends the wait.
    wire::UnixSocket client = must(wire::UnixSocket::connect(paths.socket));
    char buffer[16];
    const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, MSG_WAITALL);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(std::string(buffer, 7), "served\n");

    // So does the bell, rung where the flag is raised.
    serving.signal_stop = true;
    bell.ring();
    EXPECT_TRUE(serving.finish().ok());
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
}

// Standard output into a pipe for the scope, to watch the log as it is written.
class LogPipe {
public:
    LogPipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0)
            std::abort();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_fds[1], STDOUT_FILENO);
    }
    ~LogPipe() {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    // Standard output is the pipe meanwhile: a miss is told on standard error.
    bool wait_for(const std::string& needle) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd ready{m_fds[0], POLLIN, 0};
            if (::poll(&ready, 1, 50) == 1) {
                char buffer[4096];
                const ssize_t n = ::read(m_fds[0], buffer, sizeof buffer);
                if (n > 0)
                    m_text.append(buffer, static_cast<size_t>(n));
            }
        }
        const bool found = m_text.find(needle) != std::string::npos;
        if (!found)
            std::fprintf(stderr, "no \"%s\" in the log:\n%s\n", needle.c_str(), m_text.c_str());
        return found;
    }
    const std::string& text() const { return m_text; }

private:
    int m_fds[2] = {-1, -1};
    int m_saved = -1;
    std::string m_text;
};

TEST(SocketServer, AFailedAcceptIsLoggedAndTheLoopGoesOn) {
    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
    ASSERT_TRUE(paths.ensure_dirs().ok());
    LogPipe log;
    Serving serving(paths, [](wire::UnixSocket socket, const std::string&) { (void)socket.send_all("served\n"); });
    ASSERT_TRUE(log.wait_for("listening on ")) << log.text();

    // The client's socket is made first; then no descriptor is left to take,
    // so the server's accept finds none. While the limit is tight nothing
    // else in this process may need a descriptor, the sanitizers' own checks
    // included (they probe memory through a pipe): the server says it listens
    // only once its set-up is over, and in its loop it only accepts.
    wire::UnixSocket client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(paths.socket.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, paths.socket.data(), paths.socket.size());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int connected = ::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int connect_error = errno;
    const bool refused = connected == 0 && log.wait_for("accept: Too many open files (os error 24)\n");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0) << std::strerror(connect_error);
    ASSERT_TRUE(refused) << log.text();

    // The same connection is taken once descriptors are free again.
    char buffer[16];
    const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, MSG_WAITALL);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))), "served\n");
    serving.stop = true;
    EXPECT_TRUE(serving.finish().ok());
}

// Refusals held back are counted in the log once their second is over, even
// by a server that sleeps with no end in sight: it wakes for the count.
TEST(SocketServer, ASleepingServerStillLogsTheRefusalsItCounted) {
    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
    ASSERT_TRUE(paths.ensure_dirs().ok());
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned running = 0;
        bool released = false;
    };
    auto held = std::make_shared<Held>();
    LogPipe log;
    io::Doorbell bell;
    {
        Serving serving(
            paths,
            [held](wire::UnixSocket, const std::string&) {
                std::unique_lock<std::mutex> lock(held->mutex);
                ++held->running;
                held->changed.notify_all();
                held->changed.wait(lock, [&] { return held->released; });
                --held->running;
                held->changed.notify_all();
            },
            &bell);
        ASSERT_TRUE(log.wait_for("listening on ")) << log.text();
        std::vector<wire::UnixSocket> clients;
        for (unsigned i = 0; i < kMaxConnections; ++i)
            clients.push_back(must(wire::UnixSocket::connect(paths.socket)));
        {
            std::unique_lock<std::mutex> lock(held->mutex);
            ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(60),
                                               [&] { return held->running == kMaxConnections; }));
        }
        // Two more, queued together: the first refusal is logged as it
        // comes, the second counted, and nothing comes after them to wake
        // the server.
        wire::UnixSocket refused[] = {must(wire::UnixSocket::connect(paths.socket)),
                                      must(wire::UnixSocket::connect(paths.socket))};
        for (const wire::UnixSocket& one : refused) {
            char byte = 0;
            EXPECT_EQ(::recv(one.fd(), &byte, 1, 0), 0) << "closed unanswered";
        }
        EXPECT_TRUE(log.wait_for("too many connections; refused: 1 more within a second, not logged one by one\n"));
        {
            std::unique_lock<std::mutex> lock(held->mutex);
            held->released = true;
            held->changed.notify_all();
            ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(60), [&] { return held->running == 0; }));
        }
    }
    EXPECT_EQ(log.text().find("too many connections; refused pid"),
              log.text().rfind("too many connections; refused pid"))
        << "one refusal line, the other counted:\n"
        << log.text();
}

TEST(SocketServer, SetUpFailuresNameThePathAndTheSystemError) {
    io::testing::TestFolder folder;
    const std::string long_name = (folder / std::string(120, 's')).string();
    const std::string missing = (folder / "no-such-folder" / "omba.sock").string();
    const std::string keep = (folder / "keep").string();
    std::ofstream(keep) << "not to be deleted";
    const std::string with_nul = keep + std::string(1, '\0') + "x";
    struct Row {
        const char* desc;
        std::string path;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"too long for a socket address", long_name, long_name + ": File name too long (os error 36)"},
        {"in a folder that does not exist", missing, missing + ": No such file or directory (os error 2)"},
        {"with a NUL byte", with_nul, with_nul + ": Invalid argument (os error 22)"},
    };
    for (const Row& row : rows) {
        Paths paths = Paths::make(folder.path().string(), true);
        paths.socket = row.path;
        std::atomic<bool> stop{false};
        const Status served = serve_socket(paths, peer::UnsignedCodeSigning{}, {}, stop, stop);
        ASSERT_FALSE(served.ok()) << row.desc;
        EXPECT_EQ(served.error().message, row.error) << row.desc;
    }
    // The name before the NUL is another file, and it is left alone.
    EXPECT_TRUE(std::filesystem::exists(keep));
}

} // namespace
} // namespace omba::davidudu::daemon
