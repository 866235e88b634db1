// Who may talk to the daemon: the decision for every kind of peer, and what
// the kernel says about a real peer process, read while it runs and after it
// has gone.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <filesystem>

#include "base/io/tests/test_folder.h"
#include "davidudu/daemon/peer.h"
#include "davidudu/daemon/tests/socket_client.h"
#include "wire/socket.h"

namespace omba::davidudu::daemon::peer {
namespace {

using Step = SigningFailure::Step;

constexpr std::string_view kRequirement = "identifier \"com.omba.duvire\" and anchor apple generic";

// A signing check that answers as told and counts its calls.
class ScriptedSigning final : public CodeSigning {
public:
    explicit ScriptedSigning(std::optional<SigningFailure> answer) : m_answer(answer) {}
    std::optional<SigningFailure> check(const AuditToken&, std::string_view requirement) const override {
        ++calls;
        EXPECT_EQ(requirement, kRequirement);
        return m_answer;
    }
    mutable int calls = 0;

private:
    std::optional<SigningFailure> m_answer;
};

TEST(JudgePeer, EachPeerGetsItsClassOrItsRefusal) {
    const std::string app = "/r/Applications/Omba Duvire.app";
    const std::string inside = app + "/Contents/MacOS/omba-app";
    struct Row {
        const char* desc;
        uint32_t uid;
        std::string exe;
        bool token;
        bool dev;
        std::optional<SigningFailure> signing;
        bool accepted;
        std::string text; // the class, or the refusal
        bool signing_asked;
    };
    const std::vector<Row> rows = {
        {"root, whatever it runs", 0, "/tmp/anything", false, false, std::nullopt, true, "root", false},
        {"root in a development run", 0, "", false, true, std::nullopt, true, "root", false},
        {"the same user in a development run", 501, "/usr/bin/python3", false, true, std::nullopt, true,
         "same user (dev)", false},
        {"the same user outside a development run", 501, "/usr/bin/python3", true, false, std::nullopt, false,
         "pid 42 uid 501 /usr/bin/python3 is not the installed Omba Duvire", false},
        {"another user in a development run", 502, "/usr/bin/python3", true, true, std::nullopt, false,
         "pid 42 uid 502 /usr/bin/python3 is not the installed Omba Duvire", false},
        {"a copy of the Duvire elsewhere", 502, "/tmp/Omba Duvire.app/Contents/MacOS/omba-app", true, false,
         std::nullopt, false,
         "pid 42 uid 502 /tmp/Omba Duvire.app/Contents/MacOS/omba-app is not the installed Omba Duvire", false},
        {"a look-alike bundle beside the Duvire", 502, app + ".x/Contents/MacOS/omba-app", true, false, std::nullopt,
         false, "pid 42 uid 502 " + app + ".x/Contents/MacOS/omba-app is not the installed Omba Duvire", false},
        {"outside the executables' folder", 502, app + "/Contents/Resources/omba-app", true, false, std::nullopt, false,
         "pid 42 uid 502 " + app + "/Contents/Resources/omba-app is not the installed Omba Duvire", false},
        {"an executable that could not be read", 502, "", true, false, std::nullopt, false,
         "pid 42 uid 502  is not the installed Omba Duvire", false},
        {"inside the bundle without a token", 502, inside, false, false, std::nullopt, false,
         "no audit token for the peer", false},
        {"no code object", 502, inside, true, false, SigningFailure{Step::CodeObject, -67065}, false,
         "no code object for the peer (OSStatus -67065)", true},
        {"the requirement does not read", 502, inside, true, false, SigningFailure{Step::Requirement, -67052}, false,
         "bad requirement (OSStatus -67052)", true},
        {"a signature without the identifier", 502, inside, true, false, SigningFailure{Step::Validity, -67050}, false,
         "the peer's signature does not satisfy `identifier \"com.omba.duvire\" and anchor apple generic` (OSStatus "
         "-67050)",
         true},
        {"the signed Duvire", 502, inside, true, false, std::nullopt, true, "Omba Duvire (signature verified)", true},
    };
    for (const Row& row : rows) {
        PeerInfo info;
        info.pid = 42;
        info.uid = row.uid;
        info.exe_path = row.exe;
        if (row.token)
            info.audit_token = AuditToken{};
        ScriptedSigning signing(row.signing);
        const Verdict verdict = judge_peer(info, Paths::make("/r", row.dev), 501, signing, kRequirement);
        if (row.accepted) {
            ASSERT_TRUE(std::holds_alternative<Accepted>(verdict)) << row.desc;
            EXPECT_EQ(std::get<Accepted>(verdict).peer_class, row.text) << row.desc;
            EXPECT_EQ(std::get<Accepted>(verdict).info.exe_path, row.exe) << row.desc;
        } else {
            ASSERT_TRUE(std::holds_alternative<Refused>(verdict)) << row.desc;
            EXPECT_EQ(std::get<Refused>(verdict).reason, row.text) << row.desc;
        }
        EXPECT_EQ(signing.calls, row.signing_asked ? 1 : 0) << row.desc;
    }
}

TEST(JudgePeer, TheRequirementNamesTheDuvireItsAnchorAndItsTeam) {
    const std::string requirement = duvire_requirement();
    const std::string head = "identifier \"com.omba.duvire\" and anchor apple generic and certificate "
                             "leaf[subject.OU] = \"";
    ASSERT_EQ(requirement.rfind(head, 0), 0u) << requirement;
    const std::string team = requirement.substr(head.size());
    ASSERT_GE(team.size(), 2u) << requirement;
    EXPECT_EQ(team.back(), '"') << requirement;
    EXPECT_EQ(team.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), team.size() - 1) << requirement;
}

TEST(PeerText, NamesPidUidAndExecutable) {
    PeerInfo info;
    info.pid = 7;
    info.uid = 501;
    info.exe_path = "/Applications/Omba Duvire.app/Contents/MacOS/omba-app";
    EXPECT_EQ(peer_text(info), "pid 7 uid 501 /Applications/Omba Duvire.app/Contents/MacOS/omba-app");
}

TEST(StatStartTime, CountsFieldsFromTheLastParenthesis) {
    const std::string tail = " S 1 1234 1234 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 987654 12345 678\n";
    struct Row {
        const char* desc;
        std::string stat;
        std::optional<uint64_t> start;
    };
    const std::vector<Row> rows = {
        {"a plain name", "1234 (python3)" + tail, 987654},
        {"a name with spaces and parentheses", "1234 (a) 1 2 (3) x)" + tail, 987654},
        {"a name that fakes a whole line", "1234 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 0 0 1 0 5 5 5)" + tail, 987654},
        {"the start time last on the line", "1234 (p) S 1 1234 1234 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 42\n", 42},
        {"cut before the start time", "1234 (p) S 1 1234 1234 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0", std::nullopt},
        {"no parenthesis", "1234 p S 1 2 3", std::nullopt},
        {"not a number", "1234 (p) S 1 1234 1234 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 9x 1\n", std::nullopt},
        {"too many digits", "1234 (p) S 1 1234 1234 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 99999999999999999999 1",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(stat_start_time(row.stat), row.start) << row.desc;
}

// A real Python process connected to a listener of the test.
class RealPeer : public ::testing::Test {
protected:
    void SetUp() override {
        listener = must(wire::UnixSocket::listen(socket_path));
        client.emplace(socket_path, testing::Script().open().pid().wait_stdin().value());
        ASSERT_TRUE(client->wait_for_output("PID ")) << client->output();
        ASSERT_TRUE(client->wait_for_output("\n"));
        pid = std::stoi(client->output().substr(4));
        pollfd ready{listener.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        connection = must(listener.accept());
    }

    io::testing::TestFolder folder;
    std::string socket_path = (folder / "peer.sock").string();
    wire::UnixSocket listener;
    std::optional<testing::SocketClient> client;
    int pid = 0;
    wire::UnixSocket connection;
};

TEST_F(RealPeer, IsNamedByTheProcessThatConnected) {
    const PeerInfo info = must(read_peer(connection.fd()));
    EXPECT_EQ(info.pid, pid);
    EXPECT_EQ(info.uid, ::getuid());
    EXPECT_EQ(info.exe_path, std::filesystem::canonical("/usr/bin/python3").string());
    ASSERT_TRUE(info.audit_token);

    // Nothing here carries a signature: the stand-in finds the process and
    // refuses it as unsigned; once it is gone, its token names nothing.
    const UnsignedCodeSigning signing;
    const std::optional<SigningFailure> running = signing.check(*info.audit_token, duvire_requirement());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->step, Step::Validity);
    EXPECT_EQ(running->status, -67062);
    client->finish();
    const std::optional<SigningFailure> gone = signing.check(*info.audit_token, duvire_requirement());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->step, Step::CodeObject);
    EXPECT_EQ(gone->status, -67065);
}

TEST_F(RealPeer, APeerThatHasGoneGetsNoTokenAndNoExecutable) {
    client->finish();
    // The kernel still names the pid that connected, but whatever runs under
    // that number now is not the peer.
    const PeerInfo info = must(read_peer(connection.fd()));
    EXPECT_EQ(info.pid, pid);
    EXPECT_FALSE(info.audit_token);
    EXPECT_EQ(info.exe_path, "");
}

TEST(ReadPeer, WhatIsNoConnectedPeerIsUnknown) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const Result<PeerInfo> not_a_socket = read_peer(pipe_fds[0]);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ASSERT_FALSE(not_a_socket.ok());
    EXPECT_EQ(not_a_socket.error().message, "getpeereid: Socket operation on non-socket (os error 88)");

    const wire::UnixSocket unconnected(::socket(AF_UNIX, SOCK_STREAM, 0));
    const Result<PeerInfo> nobody = read_peer(unconnected.fd());
    ASSERT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.error().message, "LOCAL_PEERPID: No such process (os error 3)");
}

} // namespace
} // namespace omba::davidudu::daemon::peer
