// The daemon's socket as its clients meet it: a development run of the real
// program, and the system's Python as the client over AF_UNIX. Framing, the
// raw kinds and pushes, the connection limit and, when the test runs as root,
// the peer classes with the daemon under an ordinary user.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/peer.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "davidudu/daemon/tests/socket_client.h"
#include "davidudu/daemon/tests/wait_until.h"

namespace omba::davidudu::daemon {
namespace {

using io::testing::mode_of;
using testing::hello_line;
using testing::Script;
using testing::SocketClient;

constexpr std::string_view kStatus = R"({"id":3,"msg":{"kind":"status"}})";

// One line the client received: "{connection} {line}".
struct Received {
    int connection = -1;
    std::string line;    // as received; "CLOSED" at the end of the stream
    uint64_t id = 0;     // the envelope's
    std::string kind;    // the message's
    std::string code;    // an error's
    std::string message; // an error's
};

std::vector<Received> received(const std::vector<std::string>& output) {
    std::vector<Received> out;
    for (const std::string& text : output) {
        const size_t space = text.find(' ');
        if (space == std::string::npos || text[0] < '0' || text[0] > '9')
            continue;
        Received r;
        r.connection = std::stoi(text.substr(0, space));
        r.line = text.substr(space + 1);
        if (Result<json::Value> value = json::parse(r.line); value.ok()) {
            if (const json::Value* id = value->find("id"); id && id->is_integer())
                r.id = id->as_unsigned();
            if (const json::Value* msg = value->find("msg")) {
                auto text_of = [&](std::string_view key) {
                    const json::Value* v = msg->find(key);
                    return v && v->is_string() ? v->as_string() : std::string();
                };
                r.kind = text_of("kind");
                r.code = text_of("code");
                r.message = text_of("message");
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

class SocketDevRun : public testing::DevRunTest {
protected:
    SocketDevRun() : DevRunTest(RootIsTheFolder{}) {}

    // Starts the daemon (under `prefix`) and waits until it serves.
    void start(const std::vector<std::string>& prefix = {}) { DevRunTest::start(dev_run(), prefix); }
    std::vector<std::string> talk(const Script& script, const std::vector<std::string>& prefix = {}) {
        SocketClient client(paths.socket, script.value(), prefix);
        return client.finish();
    }
};

TEST_F(SocketDevRun, GreetsAndRunsTheWholeGateFlow) {
    start();
    const std::vector<std::string> output =
        talk(Script()
                 .open()
                 .send(0, hello_line(1))
                 .recv(0, 1)
                 .ask(0, R"({"id":2,"msg":{"kind":"gate_configure","config":{"password":"correct horse"}}})")
                 .ask(0, R"({"id":3,"msg":{"kind":"gate_unlock","action":"stop","method":"password",)"
                         R"("secret":"not-the-secret-xq"}})")
                 .ask(0, R"({"id":4,"msg":{"kind":"gate_unlock","action":"stop","method":"password",)"
                         R"("secret":"correct horse"}})")
                 // A check spends nothing: the same ticket then stops the Duvire.
                 .ask(0, R"({"id":5,"msg":{"kind":"gate_verify","action":"stop","ticket":$TICKET}})")
                 .ask(0, R"({"id":6,"msg":{"kind":"planned_stop","ticket":$TICKET,"until_ms":$SOON}})")
                 // Without a ticket the gate, configured now, refuses.
                 .ask(0, R"({"id":7,"msg":{"kind":"gate_verify","action":"stop"}})"));
    const std::vector<Received> got = received(output);
    ASSERT_EQ(got.size(), 7u) << joined(output);
    EXPECT_EQ(got[0].id, 1u);
    EXPECT_EQ(got[0].kind, "welcome");
    EXPECT_NE(got[0].line.find("\"davidudu_version\":\"1.0.1\""), std::string::npos) << got[0].line;
    EXPECT_EQ(got[1].kind, "gate") << got[1].line;
    EXPECT_EQ(got[2].id, 3u);
    EXPECT_EQ(got[2].kind, "error");
    EXPECT_EQ(got[3].id, 4u);
    EXPECT_EQ(got[3].kind, "ticket") << got[3].line;
    EXPECT_EQ(got[4].id, 5u);
    EXPECT_EQ(got[4].kind, "ok") << got[4].line;
    EXPECT_EQ(got[5].id, 6u);
    EXPECT_EQ(got[5].kind, "ok") << got[5].line;
    EXPECT_EQ(got[6].id, 7u);
    EXPECT_EQ(got[6].code, "gated") << got[6].line;
    EXPECT_EQ(got[6].message, "stop needs the access gate first");
    EXPECT_TRUE(daemon->wait_for_output("planned stop until ")) << daemon->out();
    // The secrets typed never reach the log.
    EXPECT_EQ(daemon->out().find("correct horse"), std::string::npos) << daemon->out();
    EXPECT_EQ(daemon->out().find("not-the-secret-xq"), std::string::npos) << daemon->out();
}

TEST_F(SocketDevRun, AnswersTheRawKindsWithTheirPushesAndUnknownKinds) {
    start();
    EXPECT_EQ(mode_of(paths.socket), 0666u);
    const std::vector<std::string> output = talk(Script()
                                                     .open()
                                                     .ask(0, kStatus)
                                                     .ask(0, R"({"id":7,"msg":{"kind":"prepare_upgrade"}})", 2)
                                                     .ask(0, R"({"id":8,"msg":{"kind":"gate_verify","action":"stop"}})")
                                                     .ask(0, R"({"id":9,"msg":{"kind":"no_such_kind"}})"));
    const std::vector<Received> got = received(output);
    ASSERT_EQ(got.size(), 5u) << joined(output);
    EXPECT_EQ(got[0].id, 3u);
    EXPECT_EQ(got[0].kind, "status");

    // The event recorded for the refusal is pushed, id 0, before the reply.
    EXPECT_EQ(got[1].id, 0u);
    EXPECT_EQ(got[1].kind, "tamper");
    EXPECT_NE(got[1].line.find("\"uninstall_attempt\""), std::string::npos) << got[1].line;
    EXPECT_NE(got[1].line.find("an unprivileged process asked to unlock Omba for an upgrade; refused"),
              std::string::npos)
        << got[1].line;
    EXPECT_EQ(got[2].id, 7u);
    EXPECT_EQ(got[2].code, "forbidden");
    EXPECT_EQ(got[2].message, "only the installer (as an administrator) may prepare an upgrade");

    // A fresh gate demands nothing.
    EXPECT_EQ(got[3].id, 8u);
    EXPECT_EQ(got[3].kind, "ok");
    EXPECT_EQ(got[4].id, 9u);
    EXPECT_EQ(got[4].code, "unknown");
    EXPECT_EQ(got[4].message.rfind("unknown or malformed message: unknown variant `no_such_kind`, expected ", 0), 0u)
        << got[4].message;
    ASSERT_TRUE(daemon->wait_for_output("tamper: uninstall_attempt"));
}

TEST_F(SocketDevRun, AnEventIsPushedToEveryConnectionOpenAtTheTimeAndToNoLaterOne) {
    start();
    constexpr std::string_view upgrade = R"({"id":7,"msg":{"kind":"prepare_upgrade"}})";
    const std::vector<std::string> output = talk(Script()
                                                     .open()
                                                     .ask(0, kStatus)
                                                     .open()
                                                     .ask(1, upgrade, 2)
                                                     .open()
                                                     .ask(2, kStatus)
                                                     .ask(0, kStatus, 2)
                                                     .ask(0, kStatus));
    std::vector<std::string> kinds;
    for (const Received& r : received(output))
        kinds.push_back(std::to_string(r.connection) + " " + r.kind + (r.code.empty() ? "" : ":" + r.code));
    const std::vector<std::string> expected = {"0 status", "1 tamper", "1 error:forbidden", "2 status",
                                               "0 tamper", "0 status", "0 status"};
    EXPECT_EQ(kinds, expected) << joined(output);
}

TEST_F(SocketDevRun, FramesLinesOverTheRealSocket) {
    start();
    const std::string a = R"({"id":11,"msg":{"kind":"status"}})"
                          "\n";
    const std::string b = R"({"id":12,"msg":{"kind":"status"}})"
                          "\n";
    const std::string split = R"({"id":13,"msg":{"kind":"status"}})"
                              "\n";
    const std::vector<std::string> output = talk(Script()
                                                     .open()
                                                     // Two envelopes in one write, answered in order.
                                                     .send(0, a + b)
                                                     .recv(0, 2)
                                                     // Blank lines get nothing; the next request is answered.
                                                     .send(0, " \t\f\r\n\n")
                                                     // One envelope over three writes.
                                                     .send(0, split.substr(0, 5))
                                                     .sleep(30)
                                                     .send(0, split.substr(5, 10))
                                                     .sleep(30)
                                                     .send(0, split.substr(15))
                                                     .recv(0, 1)
                                                     // Not JSON at all.
                                                     .ask(0, "hello")
                                                     // A complete line one byte over the limit is answered, and
                                                     // the connection goes on.
                                                     .send_a(0, 1048576)
                                                     .send(0, "\n")
                                                     .recv(0, 1)
                                                     // The last line without a line feed, then the end of sending.
                                                     .send(0, R"({"id":5,"msg":{"kind":"status"}})")
                                                     .shut_write(0)
                                                     .recv(0, 1)
                                                     .eof(0));
    const std::vector<Received> got = received(output);
    ASSERT_EQ(got.size(), 7u) << joined(output);
    EXPECT_EQ(got[0].id, 11u);
    EXPECT_EQ(got[1].id, 12u);
    EXPECT_EQ(got[2].id, 13u);
    EXPECT_EQ(got[2].kind, "status");
    EXPECT_EQ(got[3].id, 0u);
    EXPECT_EQ(got[3].code, "bad_request");
    EXPECT_EQ(got[3].message.rfind("not a message: ", 0), 0u) << got[3].message;
    EXPECT_NE(got[3].message.find("line 1 column 1"), std::string::npos) << got[3].message;
    EXPECT_EQ(got[4].id, 0u);
    EXPECT_EQ(got[4].code, "bad_request");
    EXPECT_EQ(got[4].message, "not a message: message too large");
    EXPECT_EQ(got[5].id, 5u);
    EXPECT_EQ(got[5].kind, "status");
    EXPECT_EQ(got[6].line, "CLOSED");
}

TEST_F(SocketDevRun, ALineThatNeverEndsClosesOnlyItsConnection) {
    start();
    const std::vector<std::string> output = talk(Script().open().send_a(0, 1048577).eof(0).open().ask(1, kStatus));
    const std::vector<Received> got = received(output);
    ASSERT_EQ(got.size(), 2u) << joined(output);
    EXPECT_EQ(got[0].connection, 0);
    EXPECT_EQ(got[0].line, "CLOSED");
    EXPECT_EQ(got[1].connection, 1);
    EXPECT_EQ(got[1].kind, "status");
    EXPECT_TRUE(daemon->wait_for_output(": line too long\n")) << daemon->out();
}

TEST_F(SocketDevRun, TheSeventeenthConnectionIsRefusedUntilOneEnds) {
    start();
    Script script;
    for (int i = 0; i < 16; ++i)
        script.open().ask(i, kStatus);
    const std::vector<std::string> output = talk(script.open().eof(16).close(0).served(100));
    const std::vector<Received> got = received(output);
    ASSERT_EQ(got.size(), 17u) << joined(output);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(got[static_cast<size_t>(i)].kind, "status") << i;
    EXPECT_EQ(got[16].line, "CLOSED");
    EXPECT_EQ(output.at(output.size() - 2), "SERVED") << joined(output);
    EXPECT_TRUE(daemon->wait_for_output("too many connections; refused pid ")) << daemon->out();
}

// The peer classes need a second and a third user: only root can be them.
class PeerClasses : public SocketDevRun {
protected:
    static constexpr uid_t kDaemonUid = 4242;
    static constexpr uid_t kOtherUid = 4243;

    static std::vector<std::string> as(uid_t uid) {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                "--clear-groups"};
    }
    void SetUp() override {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to run the daemon and its clients as other users";
        // Every user must reach the socket's folder.
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    }
};

TEST_F(PeerClasses, RootAndTheSameUserAreServedAnotherUserIsRefusedWithoutAByte) {
    ASSERT_EQ(::chown(folder.path().c_str(), kDaemonUid, kDaemonUid), 0);
    start(as(kDaemonUid));
    const Script steps = Script().open().pid().ask(0, kStatus);
    const std::vector<Received> by_root = received(talk(steps));
    ASSERT_EQ(by_root.size(), 1u);
    EXPECT_EQ(by_root[0].kind, "status");
    ASSERT_TRUE(daemon->wait_for_output(" uid 0 ")) << daemon->out();
    EXPECT_NE(daemon->out().find(" (root)\n"), std::string::npos) << daemon->out();

    const std::vector<Received> by_owner = received(talk(steps, as(kDaemonUid)));
    ASSERT_EQ(by_owner.size(), 1u);
    EXPECT_EQ(by_owner[0].kind, "status");
    ASSERT_TRUE(daemon->wait_for_output(" (same user (dev))\n")) << daemon->out();

    const std::vector<std::string> other = talk(steps, as(kOtherUid));
    const std::vector<Received> by_other = received(other);
    ASSERT_EQ(by_other.size(), 1u) << joined(other);
    EXPECT_EQ(by_other[0].line, "CLOSED");
    std::string pid;
    for (const std::string& line : other)
        if (line.rfind("PID ", 0) == 0)
            pid = line.substr(4);
    // An ordinary user may not read another user's executable: the path
    // stays empty, and an empty path is no Duvire.
    const std::string refusal = "refused: pid " + pid + " uid 4243  is not the installed Omba Duvire\n";
    EXPECT_TRUE(daemon->wait_for_output(refusal)) << daemon->out();
}

// A daemon run by root reads every peer's executable; root itself is then the
// same user, so another user goes through the Duvire's checks.
TEST_F(PeerClasses, AnUnsignedExecutableInsideTheDuvireBundleIsRefused) {
    start();
    SocketClient outside(paths.socket, Script().open().pid().eof(0).value(), as(kOtherUid));
    const std::vector<std::string> refused = outside.finish();
    ASSERT_GE(refused.size(), 2u) << joined(refused);
    EXPECT_EQ(refused[1], "0 CLOSED");
    const std::string not_duvire = "refused: pid " + refused[0].substr(4) + " uid 4243 " +
                                   std::filesystem::canonical("/usr/bin/python3").string() +
                                   " is not the installed Omba Duvire\n";
    EXPECT_TRUE(daemon->wait_for_output(not_duvire)) << daemon->out();

    const std::filesystem::path macos = paths.duvire_app / "Contents" / "MacOS";
    std::filesystem::create_directories(macos);
    const std::filesystem::path copy = macos / "omba-app";
    std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/python3"), copy);
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);

    SocketClient client(paths.socket, Script().open().ask(0, kStatus).value(), as(kOtherUid), copy.string());
    const std::vector<std::string> output = client.finish();
    const std::vector<Received> got = received(output);
    ASSERT_EQ(got.size(), 1u) << joined(output);
    EXPECT_EQ(got[0].line, "CLOSED");
    // The path passes; the signature is what this system cannot give.
    const std::string refusal =
        "refused: the peer's signature does not satisfy `" + peer::duvire_requirement() + "` (OSStatus -67062)\n";
    EXPECT_TRUE(daemon->wait_for_output(refusal)) << daemon->out();
}

// The refusals in the daemon's log: each one logged on its own line, or a
// count of those held back ("refused, {kind}: 12 more within a second, ...").
uint64_t refusals_in_log(const std::string& out) {
    constexpr std::string_view kMore = " more within a second, not logged one by one";
    uint64_t count = 0;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(out).substr(start, end - start);
        if (line.find(" omba-davidudu: refused: pid ") != std::string_view::npos) {
            ++count;
        } else if (line.find(" omba-davidudu: refused, ") != std::string_view::npos && line.ends_with(kMore)) {
            const std::string_view head = line.substr(0, line.size() - kMore.size());
            count += std::stoull(std::string(head.substr(head.rfind(": ") + 2)));
        }
    }
    return count;
}

// Another user's client, run from a folder whose name holds a line feed and
// what would follow it in a forged line, knocks again and again.
TEST_F(PeerClasses, AnotherUsersFloodCannotForgeALineAndBecomesACount) {
    start();
    const std::string forged = "2026-01-01T00:00:00Z omba-davidudu: connection from pid 1 uid 0 /sbin/launchd (root)";
    const std::filesystem::path odd = folder.path() / ("bin\n" + forged);
    std::filesystem::create_directories(odd);
    ASSERT_EQ(::chmod(odd.c_str(), 0755), 0);
    const std::filesystem::path copy = odd / "python3";
    std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/python3"), copy);
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);

    constexpr int kKnocks = 200;
    Script knocks;
    knocks.pid();
    // All knock before any is refused, so the daemon meets them back to back.
    for (int i = 0; i < kKnocks; ++i)
        knocks.open();
    for (int i = 0; i < kKnocks; ++i)
        knocks.eof(i);
    SocketClient client(paths.socket, knocks.value(), as(kOtherUid), copy.string());
    const std::vector<std::string> output = client.finish();
    ASSERT_FALSE(output.empty());
    ASSERT_EQ(output.at(output.size() - 1), "DONE") << joined(output);
    const std::string pid = output[0].substr(4);

    // Every knock is accounted for, in lines or in counts.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            (void)daemon->wait_for_output("\x01", std::chrono::milliseconds(100));
            return refusals_in_log(daemon->out()) >= kKnocks;
        },
        std::chrono::seconds(60)))
        << refusals_in_log(daemon->out()) << "\n"
        << daemon->out();
    EXPECT_EQ(refusals_in_log(daemon->out()), static_cast<uint64_t>(kKnocks));

    const std::string written = "refused: pid " + pid + " uid 4243 " + (folder.path() / "bin").string() + "\\n" +
                                forged + "/python3 is not the installed Omba Duvire\n";
    EXPECT_NE(daemon->out().find(written), std::string::npos) << daemon->out();
    EXPECT_EQ(daemon->out().find("\n" + forged), std::string::npos) << daemon->out();
    size_t lines_one_by_one = 0;
    for (size_t at = 0; (at = daemon->out().find(" omba-davidudu: refused: pid ", at)) != std::string::npos; ++at)
        ++lines_one_by_one;
    EXPECT_LT(lines_one_by_one, static_cast<size_t>(kKnocks)) << daemon->out();
}

} // namespace
} // namespace omba::davidudu::daemon
