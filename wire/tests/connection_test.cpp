// The Davidudu-side connection loop against real peers on a temporary socket:
// blank lines, unreadable lines, the size limits at their exact boundaries,
// the raw kinds, pushes before replies, and a peer that goes away mid-write.

#include "wire/connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "wire/line_reader.h"
#include "wire/tests/socket_peer.h"

namespace omba::wire {
namespace {

/// Answers "status" with "ok", "hello" with "welcome"; a gate that asks for no
/// ticket; records tamper events in a push queue.
class TestHandler : public RequestHandler {
public:
    uint64_t push_mark() override {
        std::lock_guard lock(m_mutex);
        return m_queue.seq();
    }

    std::optional<Answer> answer(const Incoming& line, uint64_t mark) override {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return !m_held; });
        Answer out;
        std::visit(
            [&](const auto& what) {
                using T = std::decay_t<decltype(what)>;
                if constexpr (std::is_same_v<T, incoming::Request>) {
                    ++m_handled;
                    if (std::holds_alternative<request::Hello>(what.request))
                        out.reply = reply::Welcome{1, "test", {}};
                    else
                        out.reply = reply::Ok{};
                } else if constexpr (std::is_same_v<T, incoming::GateVerify>) {
                    out.reply = what.verify.ticket
                                    ? error_reply(code::kBadTicket, "the ticket was not minted by this davidudu")
                                    : DaviduduToApp{reply::Ok{}};
                } else if constexpr (std::is_same_v<T, incoming::PrepareUpgrade>) {
                    m_queue.record(prepare_upgrade_tamper(1000));
                    out.reply = prepare_upgrade_refusal();
                } else {
                    out.reply = what.reply;
                }
            },
            line.what);
        out.pushes = m_queue.since(mark);
        out.mark = m_queue.seq();
        return out;
    }

    void record(protect::TamperEvent event) {
        std::lock_guard lock(m_mutex);
        m_queue.record(std::move(event));
    }
    /// While held, answers wait.
    void hold(bool held) {
        {
            std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_released.notify_all();
    }
    int handled() {
        std::lock_guard lock(m_mutex);
        return m_handled;
    }

private:
    std::mutex m_mutex;
    PushQueue m_queue;   // guarded by m_mutex
    int m_handled = 0;   // guarded by m_mutex
    bool m_held = false; // guarded by m_mutex
    std::condition_variable m_released;
};

class ConnectionLoop : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_folder.path("davidudu.sock");
        m_listener = std::make_unique<testing::Listener>(m_path, [this, limits = limits()](UnixSocket socket) {
            serve_connection(
                std::move(socket), "peer 7", m_handler,
                [this](const std::string& line) {
                    std::lock_guard lock(m_log_mutex);
                    m_log.push_back(line);
                },
                limits);
            {
                std::lock_guard lock(m_log_mutex);
                ++m_finished;
            }
            m_finished_cv.notify_all();
        });
    }
    void TearDown() override { m_listener->stop(); }

    virtual ConnectionLimits limits() const { return {}; }

    /// Runs the Python client and answers its lines.
    std::string talk(const json::Value& steps) {
        testing::PythonRun run = testing::python_client(m_path, steps);
        EXPECT_EQ(run.exit_code, 0) << run.out;
        return run.out;
    }
    std::string talk(const char* steps_json) { return talk(must(json::parse(steps_json))); }
    std::string talk(const std::string& steps_json) { return talk(must(json::parse(steps_json))); }

    /// Waits (at most 10 s) until `count` connections have ended on their own.
    bool finished(int count) {
        std::unique_lock lock(m_log_mutex);
        return m_finished_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_finished >= count; });
    }

    std::vector<std::string> log() {
        std::lock_guard lock(m_log_mutex);
        return m_log;
    }

    testing::TempFolder m_folder;
    std::string m_path;
    TestHandler m_handler;
    std::mutex m_log_mutex;
    std::vector<std::string> m_log; // guarded by m_log_mutex
    int m_finished = 0;             // guarded by m_log_mutex
    std::condition_variable m_finished_cv;
    std::unique_ptr<testing::Listener> m_listener;
};

constexpr const char* kStatus = R"({\"id\":2,\"msg\":{\"kind\":\"status\"}}\n)";

TEST_F(ConnectionLoop, BlankLinesGetNoReplyAndTheNextRequestIsAnswered) {
    std::string steps = std::string(R"([["send","\n  \r\n\t\t\n \f\r\n"],["send",")") + kStatus + R"("],["recv",1]])";
    EXPECT_EQ(talk(steps), "{\"id\":2,\"msg\":{\"kind\":\"ok\"}}\n");
}

TEST_F(ConnectionLoop, UnreadableLinesAreAnsweredWithIdZeroAndTheConnectionGoesOn) {
    std::string out = talk(std::string(R"([
        ["send","{\"id\":5}\n"], ["recv",1],
        ["send","[1,\n"], ["recv",1],
        ["send","hello\n"], ["recv",1],
        ["send","{\"id\":-1,\"msg\":{}}\n"], ["recv",1],
        ["send","{\"id\":1,\"msg\":{}} x\n"], ["recv",1],
        ["send","{\"id\":3,\"msg\":{\"kind\":\"nope\"}}\n"], ["recv",1],
        ["send","{\"id\":4,\"msg\":\"hello\"}\n"], ["recv",1],
        ["send",")") + kStatus +
                           R"("], ["recv",1]])");
    EXPECT_EQ(out,
              "{\"id\":0,\"msg\":{\"kind\":\"error\",\"code\":\"bad_request\",\"message\":\"not a message: missing "
              "field `msg` at line 1 column 8\"}}\n"
              "{\"id\":0,\"msg\":{\"kind\":\"error\",\"code\":\"bad_request\",\"message\":\"not a message: EOF while "
              "parsing a value at line 1 column 3\"}}\n"
              "{\"id\":0,\"msg\":{\"kind\":\"error\",\"code\":\"bad_request\",\"message\":\"not a message: expected "
              "value at line 1 column 1\"}}\n"
              "{\"id\":0,\"msg\":{\"kind\":\"error\",\"code\":\"bad_request\",\"message\":\"not a message: invalid "
              "value: integer `-1`, expected u64 at line 1 column 8\"}}\n"
              "{\"id\":0,\"msg\":{\"kind\":\"error\",\"code\":\"bad_request\",\"message\":\"not a message: trailing "
              "characters at line 1 column 19\"}}\n"
              "{\"id\":3,\"msg\":{\"kind\":\"error\",\"code\":\"unknown\",\"message\":\"unknown or malformed message: "
              "unknown variant `nope`, expected one of `hello`, `heartbeat`, `apply_protection`, `set_seat`, "
              "`planned_stop`, `shield`, `unshield`, `status`, `uninstall`, `gate_status`, `gate_configure`, "
              "`gate_unlock`, `gate_request_delay`, `gate_cancel_delay`, `gate_lock`, `get_settings`, "
              "`propose_settings`, `lockdown`\"}}\n"
              "{\"id\":4,\"msg\":{\"kind\":\"error\",\"code\":\"unknown\",\"message\":\"unknown or malformed message: "
              "invalid type: string \\\"hello\\\", expected internally tagged enum AppToDavidudu\"}}\n"
              "{\"id\":2,\"msg\":{\"kind\":\"ok\"}}\n");
}

/// A status request padded (inside the message) to exactly `size` bytes
/// before its line feed.
std::string status_line_of(size_t size, uint64_t id) {
    std::string head = "{\"id\":" + std::to_string(id) + ",\"msg\":{\"kind\":\"status\",\"pad\":\"";
    std::string tail = "\"}}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail + "\n";
}

json::Value send_then_recv(const std::vector<std::string>& lines) {
    json::Array steps;
    for (const std::string& line : lines) {
        steps.push_back(json::Value(json::Array{json::Value("send"), json::Value(line)}));
        steps.push_back(json::Value(json::Array{json::Value("recv"), json::Value(1)}));
    }
    return json::Value(std::move(steps));
}

TEST_F(ConnectionLoop, CompleteLineLimitHoldsAtItsExactBoundary) {
    std::string out = talk(send_then_recv({status_line_of(kLineLimit - 1, 5), status_line_of(kLineLimit, 6)}));
    EXPECT_EQ(out, "{\"id\":5,\"msg\":{\"kind\":\"ok\"}}\n"
                   "{\"id\":0,\"msg\":{\"kind\":\"error\",\"code\":\"bad_request\",\"message\":\"not a message: "
                   "message too large\"}}\n");
    EXPECT_EQ(m_handler.handled(), 1);
}

TEST_F(ConnectionLoop, LineWithoutLineFeedPastTheLimitEndsTheConnectionWithALogLine) {
    json::Value steps = must(json::parse("[[\"send_a\"," + std::to_string(kLineLimit + 1) + "],[\"eof\"]]"));
    EXPECT_EQ(talk(steps), "CLOSED\n");
    m_listener->stop();
    EXPECT_EQ(log(), std::vector<std::string>{"peer 7: line too long"});
    EXPECT_EQ(m_handler.handled(), 0);
}

TEST_F(ConnectionLoop, PartialLastLineIsStillAnswered) {
    std::string out =
        talk(R"([["send","{\"id\":5,\"msg\":{\"kind\":\"status\"}}"],["shut_write"],["recv",1],["eof"]])");
    EXPECT_EQ(out, "{\"id\":5,\"msg\":{\"kind\":\"ok\"}}\nCLOSED\n");
}

TEST_F(ConnectionLoop, TwoEnvelopesInOneWriteAreAnsweredInOrder) {
    std::string out = talk(
        R"([["send","{\"id\":1,\"msg\":{\"kind\":\"status\"}}\n{\"msg\":{\"kind\":\"status\"},\"x\":[1],\"id\":2}\n"],["recv",2]])");
    EXPECT_EQ(out, "{\"id\":1,\"msg\":{\"kind\":\"ok\"}}\n{\"id\":2,\"msg\":{\"kind\":\"ok\"}}\n");
}

TEST_F(ConnectionLoop, RefusedPrepareUpgradeIsPrecededByItsTamperPush) {
    std::string out =
        talk(std::string(R"([["send","{\"id\":9,\"msg\":{\"kind\":\"prepare_upgrade\",\"x\":1}}\n"],["recv",2],)") +
             R"(["send",")" + kStatus + R"("],["recv",1]])");
    EXPECT_EQ(
        out,
        "{\"id\":0,\"msg\":{\"kind\":\"tamper\",\"event\":{\"kind\":\"uninstall_attempt\",\"at_ms\":1000,"
        "\"detail\":\"an unprivileged process asked to unlock Omba for an upgrade; refused\",\"repaired\":false}}}\n"
        "{\"id\":9,\"msg\":{\"kind\":\"error\",\"code\":\"forbidden\",\"message\":\"only the installer (as an "
        "administrator) may prepare an upgrade\"}}\n"
        "{\"id\":2,\"msg\":{\"kind\":\"ok\"}}\n");
    EXPECT_EQ(m_handler.handled(), 1);
}

/// A plain client over the wire's own reader, for tests that interleave
/// requests with events recorded on the Davidudu's side.
class LineClient {
public:
    explicit LineClient(const std::string& path)
        : m_socket(must(UnixSocket::connect(path))),
          m_reader(m_socket.fd(), LineReaderOptions{8192, kLineLimit, false, false}) {
        (void)m_socket.set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    }
    /// Sends a status request and answers every line up to its reply.
    std::vector<std::string> status(uint64_t id) {
        EXPECT_TRUE(m_socket.send_all("{\"id\":" + std::to_string(id) + ",\"msg\":{\"kind\":\"status\"}}\n").ok());
        std::vector<std::string> lines;
        std::string line;
        while (m_reader.next(line) == LineReader::Outcome::Line) {
            lines.push_back(line);
            if (line.rfind("{\"id\":0,", 0) != 0)
                break;
        }
        return lines;
    }

private:
    UnixSocket m_socket;
    LineReader m_reader;
};

TEST_F(ConnectionLoop, EventsRecordedWhileIdleArePushedBeforeTheNextReplyOnlyToConnectionsOpenThen) {
    LineClient early(m_path);
    EXPECT_EQ(early.status(1).size(), 1u);
    m_handler.record(protect::TamperEvent{protect::TamperKind::BootGap, 1, "", false});
    LineClient late(m_path);
    EXPECT_EQ(late.status(1), std::vector<std::string>{"{\"id\":1,\"msg\":{\"kind\":\"ok\"}}\n"});
    EXPECT_EQ(early.status(2), (std::vector<std::string>{"{\"id\":0,\"msg\":{\"kind\":\"tamper\",\"event\":{\"kind\":"
                                                         "\"boot_gap\",\"at_ms\":1,\"repaired\":false}}}\n",
                                                         "{\"id\":2,\"msg\":{\"kind\":\"ok\"}}\n"}));
    // Each event goes out once.
    EXPECT_EQ(early.status(3).size(), 1u);
}

TEST_F(ConnectionLoop, OnlyTheNewestHundredEventsArePushed) {
    LineClient client(m_path);
    EXPECT_EQ(client.status(1).size(), 1u);
    for (int i = 0; i < 101; ++i)
        m_handler.record(protect::TamperEvent{protect::TamperKind::Other, i, "", false});
    std::vector<std::string> lines = client.status(2);
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_NE(lines.front().find("\"at_ms\":1,"), std::string::npos) << lines.front();
    EXPECT_NE(lines[99].find("\"at_ms\":100,"), std::string::npos) << lines[99];
    EXPECT_EQ(lines.back(), "{\"id\":2,\"msg\":{\"kind\":\"ok\"}}\n");
}

TEST_F(ConnectionLoop, GateVerifyIsReadBeforeTypedDecoding) {
    std::string out = talk(
        R"([["send","{\"id\":3,\"msg\":{\"kind\":\"gate_verify\",\"action\":\"stop\"}}\n"],["recv",1],)"
        R"(["send","{\"id\":4,\"msg\":{\"kind\":\"gate_verify\",\"action\":7,\"ticket\":{\"action\":\"stop\",\"issued_ms\":1,\"expires_ms\":2,\"method\":\"m\",\"mac\":\"x\"}}}\n"],["recv",1]])");
    EXPECT_EQ(out, "{\"id\":3,\"msg\":{\"kind\":\"ok\"}}\n"
                   "{\"id\":4,\"msg\":{\"kind\":\"error\",\"code\":\"bad_ticket\",\"message\":\"the ticket was not "
                   "minted by this davidudu\"}}\n");
}

TEST_F(ConnectionLoop, APeerThatLeavesMidWriteCostsNoSignal) {
    // The peer sends a request and closes before the answer is written: the
    // loop's write fails (EPIPE) and it ends quietly; a SIGPIPE would end this
    // test binary.
    m_handler.hold(true);
    UnixSocket client = must(UnixSocket::connect(m_path));
    ASSERT_TRUE(client.send_all(status_line_of(600, 1)).ok());
    client.close();
    m_handler.hold(false);
    EXPECT_TRUE(finished(1));
    EXPECT_EQ(m_handler.handled(), 1);
}

// Real clients that each start a line and then send a byte of it now and then,
// never finishing it.
class StalledLines : public ConnectionLoop {
protected:
    ConnectionLimits limits() const override { return {std::chrono::milliseconds(1500)}; }
};

TEST_F(StalledLines, AHalfWrittenLineIsCutOffAtItsDeadlineAndOthersAreServed) {
    constexpr int kStalling = 16;
    const char* script = R"(
import socket, sys, threading, time
lock = threading.Lock()
def stall(conn):
    try:
        conn.sendall(b'{"id": 1, "msg": ')
        while True:
            conn.sendall(b' ')
            time.sleep(0.3)
    except OSError:
        with lock:
            print('closed', flush=True)
conns = []
for _ in range(int(sys.argv[2])):
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(sys.argv[1])
    conns.append(conn)
    threading.Thread(target=stall, args=(conn,), daemon=True).start()
with lock:
    print('ready', flush=True)
while True:
    time.sleep(60)
)";
    testkit::PythonProcess stalling({"-c", script, m_path, std::to_string(kStalling)});
    ASSERT_TRUE(stalling.wait_for_output("ready\n", std::chrono::seconds(20))) << stalling.out();
    std::string all_closed = "ready\n";
    for (int i = 0; i < kStalling; ++i)
        all_closed += "closed\n";
    // Each one is closed although bytes keep coming; the loop ends quietly.
    EXPECT_TRUE(stalling.wait_for_output(all_closed, std::chrono::seconds(30))) << stalling.out();
    EXPECT_TRUE(finished(kStalling));
    EXPECT_EQ(log(), std::vector<std::string>{});
    EXPECT_EQ(talk(std::string("[[\"send\", \"") + kStatus + "\"], [\"recv\", 1]]"),
              "{\"id\":2,\"msg\":{\"kind\":\"ok\"}}\n");
}

} // namespace
} // namespace omba::wire
