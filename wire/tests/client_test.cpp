// The Duvire's client against a scripted Davidudu on a real socket: hello and
// ids, pushes, abandoned requests, refusals, reconnection, the peer check,
// the line limit and the protector's operations.

#include "wire/client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "base/json/json.h"
#include "base/testing/python_process.h"
#include "wire/line_reader.h"
#include "wire/testing/fake_davidudu.h"
#include "wire/tests/socket_peer.h"

namespace omba::wire {
namespace {

using std::chrono::milliseconds;

class EnvScope {
public:
    explicit EnvScope(const char* value) {
        if (const char* old = std::getenv("OMBA_DAVIDUDU_ENDPOINT"))
            m_old = old;
        if (value)
            ::setenv("OMBA_DAVIDUDU_ENDPOINT", value, 1);
        else
            ::unsetenv("OMBA_DAVIDUDU_ENDPOINT");
    }
    ~EnvScope() {
        if (m_old)
            ::setenv("OMBA_DAVIDUDU_ENDPOINT", m_old->c_str(), 1);
        else
            ::unsetenv("OMBA_DAVIDUDU_ENDPOINT");
    }

private:
    std::optional<std::string> m_old;
};

TEST(ClientEndpoint, EnvironmentChoosesTheSocketUnlessBlank) {
    struct Case {
        const char* desc;
        const char* value;
        std::string expected;
    } cases[] = {
        {"unset", nullptr, "/var/run/omba-davidudu.sock"},
        {"empty", "", "/var/run/omba-davidudu.sock"},
        {"white space", " \t ", "/var/run/omba-davidudu.sock"},
        {"a path with spaces around it is kept whole", " /tmp/x.sock ", " /tmp/x.sock "},
        {"invalid UTF-8", "/tmp/\xff", "/var/run/omba-davidudu.sock"},
    };
    for (const Case& c : cases) {
        EnvScope env(c.value);
        EXPECT_EQ(endpoint(), c.expected) << c.desc;
        EXPECT_EQ(PeerPolicy::from_environment().allow_same_user, c.expected != kDefaultEndpoint) << c.desc;
    }
}

TEST(ClientErrors, DisplayTexts) {
    EXPECT_EQ(ClientError::not_answering("No such file or directory").display(),
              "the davidudu is not answering: No such file or directory");
    EXPECT_EQ(ClientError::timeout().display(), "the davidudu did not answer in time");
    EXPECT_EQ(ClientError::davidudu("gated", "stop needs the access gate first").display(),
              "stop needs the access gate first (gated)");
    EXPECT_EQ(ClientError::unexpected("Ok").display(), "unexpected answer from the davidudu: Ok");
    EXPECT_EQ(refused(reply::Ok{}), ClientError::unexpected("Ok"));
    EXPECT_EQ(refused(error_reply("managed", "m")), ClientError::davidudu("managed", "m"));
    // The debug text is cut to 200 characters, not bytes.
    std::string long_text;
    for (int i = 0; i < 300; ++i)
        long_text += "\xc3\xa9";
    ClientError cut = refused(reply::Settings{json::Value(), 1, long_text});
    const std::string head = "Settings { settings: Null, version: 1, hash: \"";
    EXPECT_EQ(cut.text, head + long_text.substr(0, (200 - head.size()) * 2));
}

class ClientTest : public ::testing::Test {
protected:
    ClientTest() : m_path(m_folder.path("d.sock")) {}

    std::unique_ptr<DaviduduClient> client() {
        return std::make_unique<DaviduduClient>(m_path, "1.2.3", PeerPolicy{true});
    }
    testing::FakeDavidudu& fake() {
        if (!m_fake)
            m_fake = std::make_unique<testing::FakeDavidudu>(m_path);
        return *m_fake;
    }
    void kill_fake() {
        m_fake->stop();
        m_fake.reset();
    }

    testing::TempFolder m_folder;
    std::string m_path;
    std::unique_ptr<testing::FakeDavidudu> m_fake;
};

TEST_F(ClientTest, HelloTakesIdOneAndIdsRestartAfterAReconnect) {
    fake();
    auto c = client();
    ASSERT_TRUE(c->request(request::GateStatus{}, milliseconds(3000)).ok());
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    EXPECT_TRUE(c->connected());
    const std::vector<AppToDavidudu> requests = fake().requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto& hello = std::get<request::Hello>(requests[0]);
    EXPECT_EQ(hello.app_version, "1.2.3");
    EXPECT_EQ(hello.pid, uint32_t(::getpid()));
    EXPECT_EQ(fake().received(), (std::vector<std::string>{"1 hello", "2 gate_status", "3 status"}));

    // A time-out drops the connection; the next request says hello again.
    fake().set_delay(milliseconds(400));
    EXPECT_EQ(c->request(request::Status{}, milliseconds(100)).error(), ClientError::timeout());
    EXPECT_FALSE(c->connected());
    fake().set_delay(milliseconds(0));
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    std::vector<std::string> received = fake().received();
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(received[4], "1 hello");
    EXPECT_EQ(received[5], "2 status");
    EXPECT_EQ(fake().connections(), 2);
}

TEST_F(ClientTest, PushesBeforeTheReplyAreKeptAndTheReplyStillReturned) {
    fake();
    auto c = client();
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    protect::TamperEvent event{protect::TamperKind::DnsChanged, 5, "moved", true};
    fake().record(event);
    ClientResult<DaviduduToApp> answer = c->request(request::GateStatus{}, milliseconds(3000));
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(std::holds_alternative<reply::Gate>(answer.value()));
    EXPECT_EQ(c->take_pushed(), std::vector<protect::TamperEvent>{event});
    EXPECT_TRUE(c->take_pushed().empty());
}

TEST_F(ClientTest, ARequestWhoseCallerGaveUpIsNeverSent) {
    fake().set_delay(milliseconds(700));
    auto c = client();
    // The first request holds the worker (hello and its own answer are slow).
    auto first = std::async(std::launch::async, [&] { return c->request(request::GateStatus{}, milliseconds(8000)); });
    std::this_thread::sleep_for(milliseconds(100));
    // A 100 ms uninstall: its caller stops waiting after 600 ms, long before
    // the worker is free.
    ClientResult<DaviduduToApp> late =
        c->request(request::Uninstall{GateTicket{"uninstall", 1, 2, "m", "x"}}, milliseconds(100));
    EXPECT_EQ(late.error(), ClientError::timeout());
    EXPECT_TRUE(first.get().ok());
    fake().set_delay(milliseconds(0));
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    EXPECT_EQ(fake().received(), (std::vector<std::string>{"1 hello", "2 gate_status", "3 status"}));
}

TEST_F(ClientTest, AHelloAnsweredWithOkFailsAndTheNextRequestConnectsAgain) {
    fake().set_script([](const AppToDavidudu& r) -> std::optional<DaviduduToApp> {
        if (std::holds_alternative<request::Hello>(r))
            return reply::Ok{};
        return std::nullopt;
    });
    auto c = client();
    EXPECT_EQ(c->request(request::Status{}, milliseconds(3000)).error(), ClientError::unexpected("Ok"));
    EXPECT_EQ(c->request(request::Status{}, milliseconds(3000)).error(), ClientError::unexpected("Ok"));
    EXPECT_EQ(fake().connections(), 2);
    EXPECT_FALSE(c->was_connected());
}

TEST_F(ClientTest, AnErrorReplyKeepsTheConnection) {
    fake().set_script([](const AppToDavidudu& r) -> std::optional<DaviduduToApp> {
        if (std::holds_alternative<request::Uninstall>(r))
            return error_reply("lockdown_on", "Lockdown is on: turn it off (break glass) before removing Omba");
        return std::nullopt;
    });
    auto c = client();
    ClientResult<std::monostate> refused_uninstall = c->uninstall(GateTicket{"uninstall", 1, 2, "m", "x"});
    EXPECT_EQ(refused_uninstall.error().display(),
              "Lockdown is on: turn it off (break glass) before removing Omba (lockdown_on)");
    EXPECT_TRUE(c->planned_stop(GateTicket{"stop", 1, 2, "m", "x"}, 9).ok());
    EXPECT_EQ(fake().connections(), 1);
    // The typed operations accept exactly their reply kind.
    EXPECT_EQ(c->gate_configure(json::Value(), std::nullopt).error(), ClientError::unexpected("Ok"));
}

TEST_F(ClientTest, ADavidudThatClosesTheConnectionIsNotAnsweringAndThenReconnected) {
    fake();
    auto c = client();
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    kill_fake();
    ClientResult<DaviduduToApp> gone = c->request(request::Status{}, milliseconds(3000));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, ClientError::Kind::NotAnswering);
    EXPECT_FALSE(c->connected());
    fake();
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    EXPECT_EQ(fake().received(), (std::vector<std::string>{"1 hello", "2 status"}));
}

TEST_F(ClientTest, NothingListeningIsNotAnswering) {
    auto c = client();
    ClientResult<DaviduduToApp> answer = c->request(request::Status{}, milliseconds(1000));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, ClientError::Kind::NotAnswering);
}

/// A raw server: answers hello, then sends `body` for the next request.
class RawServer {
public:
    RawServer(const std::string& path, std::string body) : m_body(std::move(body)) {
        m_socket = must(UnixSocket::listen(path));
        m_thread = std::thread([this] {
            Result<UnixSocket> peer = m_socket.accept();
            if (!peer.ok())
                return;
            LineReader reader(peer->fd(), LineReaderOptions{});
            std::string line;
            if (reader.next(line) != LineReader::Outcome::Line)
                return;
            (void)peer->send_all(must(encode_reply(1, reply::Welcome{1, "raw", protect::ProtectorStatus{}})));
            if (reader.next(line) != LineReader::Outcome::Line)
                return;
            (void)peer->send_all(m_body);
            (void)reader.next(line); // until the client goes
        });
    }
    ~RawServer() {
        m_socket.shutdown();
        m_thread.join();
    }

private:
    std::string m_body;
    UnixSocket m_socket;
    std::thread m_thread;
};

TEST_F(ClientTest, AReplyLineOfOneMebibyteIsReadAndALongerOneWithoutLineFeedIsNot) {
    {
        // A reply of exactly 1,048,576 bytes plus its line feed.
        std::string frame = R"({"id":2,"msg":{"kind":"error","code":"x","message":""}})";
        std::string body = R"({"id":2,"msg":{"kind":"error","code":"x","message":")" +
                           std::string(kLineLimit - frame.size(), 'm') + "\"}}\n";
        ASSERT_EQ(body.size(), kLineLimit + 1);
        RawServer server(m_path, body);
        auto c = client();
        ClientResult<DaviduduToApp> answer = c->request(request::Status{}, milliseconds(5000));
        ASSERT_TRUE(answer.ok()) << answer.error().display();
        ASSERT_TRUE(std::holds_alternative<reply::Error>(answer.value()));
        EXPECT_EQ(std::get<reply::Error>(answer.value()).message.size(), kLineLimit - frame.size());
    }
    {
        RawServer server(m_path, std::string(kLineLimit + 1, 'x'));
        auto c = client();
        EXPECT_EQ(c->request(request::Status{}, milliseconds(5000)).error(),
                  ClientError::not_answering("line too long"));
    }
}

/// How many threads of this process carry `name` as the system sees it.
size_t threads_named(const std::string& name) {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            std::getline(comm, line);
            count += line == name;
        }
        ::closedir(dir);
    }
    return count;
}

TEST_F(ClientTest, TheWorkerIsNamedAndGoneAfterShutdownEvenMidRequest) {
    fake().set_delay(milliseconds(1000));
    {
        auto c = client();
        EXPECT_EQ(c->request(request::Status{}, milliseconds(200)).error(), ClientError::timeout());
        // The system keeps the first 15 bytes of "omba-davidudu-client".
        EXPECT_EQ(threads_named("omba-davidudu-c"), 1u);
    }
    // A joined thread's entry can linger in /proc for a moment after it has
    // ended; it must be gone well within a second.
    size_t left = threads_named("omba-davidudu-c");
    for (int i = 0; i < 100 && left != 0; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
        left = threads_named("omba-davidudu-c");
    }
    EXPECT_EQ(left, 0u);
}

TEST_F(ClientTest, APeerOfAnotherUserIsRefusedBeforeAnythingIsSent) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the fake as another user";
    const std::string folder = m_path.substr(0, m_path.rfind('/'));
    ::chmod(folder.c_str(), 0777);
    const std::string got = m_folder.path("got");
    // A listener run as "nobody": it counts the bytes it is sent.
    const std::string script = "import socket,sys\n"
                               "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM);s.bind(sys.argv[1]);s.listen(1)\n"
                               "open(sys.argv[2]+'.ready','w').close()\n"
                               "s.settimeout(10)\n"
                               "c,_=s.accept();c.settimeout(2);n=0\n"
                               "try:\n"
                               "  while True:\n"
                               "    b=c.recv(4096)\n"
                               "    if not b: break\n"
                               "    n+=len(b)\n"
                               "except Exception: pass\n"
                               "open(sys.argv[2],'w').write(str(n))\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/bin/timeout", "timeout", "20", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                "--clear-groups", "/usr/bin/python3", "-c", script.c_str(), m_path.c_str(), got.c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 400 && ::access((got + ".ready").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(milliseconds(25));
    {
        auto c = std::make_unique<DaviduduClient>(m_path, "1.2.3", PeerPolicy{true});
        ClientResult<std::monostate> answer = c->set_seat(SeatCredential{"https://c", "s", "secret-token"});
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), ClientError::not_answering("the socket at " + m_path +
                                                             " belongs to user 65534, not to the davidudu"));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream file(got);
    std::string bytes;
    file >> bytes;
    EXPECT_EQ(bytes, "0");
}

TEST(ClientPeers, OnlyRootUnlessTheBuildAndThePolicyAllowOurOwnUser) {
    const struct {
        const char* desc;
        uid_t peer;
        bool allow_same_user;
        bool built_in;
        bool admitted;
    } cases[] = {
        {"root, release build", 0, false, false, true},
        {"root, development build", 0, true, true, true},
        {"our own user, development build, endpoint from the environment", 1000, true, true, true},
        {"our own user, development build, default endpoint", 1000, false, true, false},
        {"our own user, release build, endpoint from the environment", 1000, true, false, false},
        {"another user, development build, endpoint from the environment", 1001, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peer_admitted(c.peer, 1000, PeerPolicy{c.allow_same_user}, c.built_in), c.admitted) << c.desc;
    // These tests run on a development build, whose client trusts its own user.
    EXPECT_TRUE(same_user_peers_built_in());
}

/// stalling_davidudu.py in `mode` at `path`, served properly from its second
/// connection on.
class StallingDavidudu {
public:
    StallingDavidudu(const std::string& mode, const std::string& path)
        : m_process({std::string(OMBA_SOURCE_DIR) + "/wire/tests/stalling_davidudu.py", mode, path,
                     line_of(reply::Welcome{1, "stalling", protect::ProtectorStatus{}}), line_of(reply::Ok{})}) {
        EXPECT_TRUE(m_process.wait_for_output("ready\n")) << mode << " did not start";
    }
    ~StallingDavidudu() {
        if (m_process.signal(SIGTERM))
            (void)m_process.wait_exit(std::chrono::seconds(10));
    }

private:
    static std::string line_of(const DaviduduToApp& reply) {
        std::string line = must(encode_reply(1, reply));
        line.pop_back(); // the line feed
        return line;
    }
    testkit::PythonProcess m_process;
};

/// Connections of our own at `path` until its listener's queue is full; kept
/// open, they keep it full.
std::vector<UnixSocket> fill_queue(const std::string& path) {
    std::vector<UnixSocket> held;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    for (int i = 0; i < 256; ++i) {
        UnixSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
            return held;
        }
        held.push_back(std::move(socket));
    }
    ADD_FAILURE() << "the queue at " << path << " never filled";
    return held;
}

/// `work` on a thread of its own; its result when it ends within a generous
/// bound, none (and the test failed) when it hangs.
template <class F> auto within_a_minute(F work) -> std::optional<decltype(work())> {
    auto promise = std::make_shared<std::promise<decltype(work())>>();
    std::future<decltype(work())> done = promise->get_future();
    std::thread runner([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after a minute";
        runner.detach(); // it cannot be stopped; the failure is reported
        return std::nullopt;
    }
    runner.join();
    return done.get();
}

TEST_F(ClientTest, AListenerThatNeverAcceptsFailsTheRequestAndTheClientStillGoes) {
    StallingDavidudu peer("never_accept", m_path);
    std::vector<UnixSocket> filling = fill_queue(m_path);
    ASSERT_FALSE(filling.empty());
    // The request and then the client's destruction, both bounded.
    std::optional<ClientResult<DaviduduToApp>> answer = within_a_minute([this] {
        std::unique_ptr<DaviduduClient> c = client();
        ClientResult<DaviduduToApp> result = c->request(request::Status{}, milliseconds(300));
        c.reset();
        return result;
    });
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), ClientError::not_answering("Connection timed out (os error 110)"));
}

TEST_F(ClientTest, ADavidudThatStallsMidExchangeHoldsTheWorkerOnlyUntilTheDeadline) {
    const struct {
        const char* desc;
        const char* mode;
        json::Value request;
        ClientError first;
    } cases[] = {
        {"an answer that trickles in a byte at a time", "trickle", json::to_value(AppToDavidudu{request::Status{}}),
         ClientError::timeout()},
        // Nine tenths of the line limit, far more than the socket holds.
        {"a request read a few bytes at a time", "slow_reader", json::Value(std::string(900'000, 'x')),
         ClientError::not_answering("Connection timed out (os error 110)")},
    };
    for (const auto& c : cases) {
        testing::TempFolder folder;
        const std::string path = folder.path("d.sock");
        StallingDavidudu peer(c.mode, path);
        std::optional<bool> served = within_a_minute([&] {
            DaviduduClient client(path, "1.2.3", PeerPolicy{true});
            ClientResult<DaviduduToApp> first = client.request_value(c.request, milliseconds(300));
            EXPECT_FALSE(first.ok()) << c.desc;
            if (!first.ok()) {
                EXPECT_EQ(first.error(), c.first) << c.desc << ": " << first.error().display();
            }
            // The worker let go at the deadline, so the next request is
            // served, on a new connection.
            ClientResult<DaviduduToApp> next = client.request(request::Status{}, milliseconds(10000));
            EXPECT_TRUE(next.ok()) << c.desc << ": " << next.error().display();
            return next.ok() && std::holds_alternative<reply::Ok>(next.value());
        });
        EXPECT_EQ(served, true) << c.desc;
    }
}

TEST_F(ClientTest, ProtectorApplyAndStatusNeverFail) {
    auto c = client();
    protect::ProtectionPolicy policy;
    policy.version = 6;
    protect::ProtectionReport report = c->protector_apply(policy);
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.version, 6u);
    EXPECT_EQ(report.items[0].id, "davidudu");
    EXPECT_EQ(report.items[0].state, protect::Applied::NeedsSetup);
    struct Case {
        const char* desc;
        bool installed;
        std::string kind;
        std::string need;
    } cases[] = {
        {"missing", false, "not installed", "Install Omba's davidudu service (the davidudu is not answering: "},
        {"installed but silent", true, "not answering",
         "Omba's davidudu service is installed but not answering (the davidudu is not answering: "},
    };
    for (const Case& k : cases) {
        protect::ProtectorStatus status = c->protector_status([&] { return k.installed; });
        EXPECT_FALSE(status.present) << k.desc;
        EXPECT_EQ(status.kind, k.kind) << k.desc;
        ASSERT_EQ(status.needs.size(), 1u) << k.desc;
        EXPECT_EQ(status.needs[0].rfind(k.need, 0), 0u) << k.desc << ": " << status.needs[0];
    }

    fake().set_script([](const AppToDavidudu& r) -> std::optional<DaviduduToApp> {
        if (std::holds_alternative<request::ApplyProtection>(r))
            return error_reply("managed", "this device follows its household's protection");
        return std::nullopt;
    });
    report = c->protector_apply(policy);
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0].state, protect::Applied::Failed);
    EXPECT_EQ(report.items[0].detail, "this device follows its household's protection (managed)");
}

TEST_F(ClientTest, DrainReportsPushesOnceKeepsOldStampedPushesAndTellsALossOnce) {
    fake();
    auto c = client();
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    // A push stamped before the attach (the clock was set back) is kept.
    protect::TamperEvent old{protect::TamperKind::ClockChanged, 1, "set back", false};
    fake().record(old);
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    EXPECT_EQ(c->protector_drain(), std::vector<protect::TamperEvent>{old});
    // The same event pushed again is not reported twice.
    fake().record(old);
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    EXPECT_TRUE(c->protector_drain().empty());

    // The link fails and stays down: one "davidudu_stopped", then none.
    kill_fake();
    EXPECT_FALSE(c->request(request::Status{}, milliseconds(1000)).ok());
    std::vector<protect::TamperEvent> lost = c->protector_drain();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].kind, protect::TamperKind::DaviduduStopped);
    EXPECT_EQ(lost[0].detail, "the davidudu stopped answering");
    EXPECT_TRUE(c->protector_drain().empty());
}

TEST_F(ClientTest, ALossMendedBeforeTheNextDrainIsNotReported) {
    fake();
    auto c = client();
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    kill_fake();
    EXPECT_FALSE(c->request(request::Status{}, milliseconds(1000)).ok());
    fake();
    ASSERT_TRUE(c->request(request::Status{}, milliseconds(3000)).ok());
    EXPECT_TRUE(c->protector_drain().empty());
}

} // namespace
} // namespace omba::wire
