// The command-line verbs against a real development daemon on its socket:
// "status" prints what the daemon says, "uninstall" hands over a ticket the
// daemon's own gate minted, and "selftest" sees the socket while it serves.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "wire/client.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Finished;
using testing::run_program;

class AgainstADevRun : public testing::DevRunTest {
protected:
    void SetUp() override { start(dev_run()); }

    Finished verb(std::vector<std::string> arguments) const {
        arguments.push_back("--root");
        arguments.push_back(root.string());
        return run_program(arguments);
    }

    /// A gate that demands tickets: the password "pw" opens it. (A gate with
    /// no method on offer demands nothing.)
    void configure_gate() const {
        wire::DaviduduClient client(paths.socket, "test", wire::PeerPolicy{true});
        const json::Value config = must(json::parse(R"({"settings": {"password_enabled": true}, "password": "pw"})"));
        EXPECT_TRUE(client.gate_configure(config, std::nullopt).ok());
    }

    /// A ticket for `action` from the daemon's gate, opened with the password.
    wire::GateTicket ticket_for(std::string_view action) const {
        configure_gate();
        wire::DaviduduClient client(paths.socket, "test", wire::PeerPolicy{true});
        wire::ClientResult<wire::TicketAnswer> answer = client.gate_unlock(action, "password", "pw");
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().display());
        return answer.ok() ? answer.value().ticket : wire::GateTicket{};
    }
};

/// The text as Python writes it back: two-space indentation, keys sorted.
std::string python_pretty(const std::string& text, const fs::path& scratch) {
    const fs::path input = scratch / "document.json";
    std::ofstream(input) << text;
    const std::string command = "/usr/bin/python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), "
                                "indent=2, sort_keys=True, ensure_ascii=False))' '" +
                                input.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(AgainstADevRun, StatusPrintsTheDaemonsStatusAsPrettySortedJson) {
    const Finished r = verb({"status"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, python_pretty(r.out, folder.path()));
    const json::Value document = must(json::parse(r.out));
    const json::Value* status = document.find("status");
    ASSERT_NE(status, nullptr) << r.out;
    EXPECT_EQ(status->find("present")->as_bool(), true) << r.out;
    EXPECT_EQ(status->find("version")->as_string(), "1.0.1") << r.out;
    EXPECT_TRUE(status->find("tier")->is_null() || status->find("tier")->is_string()) << r.out;
    EXPECT_TRUE(document.find("tamper")->is_array()) << r.out;
    // The daemon was greeted by the command line's own client.
    EXPECT_TRUE(daemon->wait_for_output(" cli:1.0.1 (pid ")) << daemon->out();

    daemon->signal(SIGTERM);
    ASSERT_EQ(daemon->wait_exit(), 0) << daemon->out() << daemon->err();
    daemon.reset();
    const Finished gone = verb({"status"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err, "omba-davidudu: the davidudu is not answering: No such file or directory (os error 2)\n");
}

TEST_F(AgainstADevRun, AForgedTicketIsRefusedAndReported) {
    configure_gate();
    const Finished r = verb({"uninstall", "--ticket",
                             R"({"action": "uninstall", "issued_ms": 1, "expires_ms": 4102444800000,)"
                             R"( "method": "password", "mac": "AAAA"})"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("omba-davidudu: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(")\n")) << r.err << ": the daemon's message and its code";

    const Finished status = verb({"status"});
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("\"kind\": \"uninstall_attempt\""), std::string::npos) << status.out;
}

TEST_F(AgainstADevRun, AGateTicketInAFileUninstallsAndTheDaemonStops) {
    const wire::GateTicket ticket = ticket_for("uninstall");
    const fs::path file = folder / "ticket.json";
    std::ofstream(file) << json::to_text(ticket);
    const Finished r = verb({"uninstall", "--ticket", file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "the davidudu accepted the ticket and is removing Omba\n");
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(15)), 0) << daemon->out() << daemon->err();
    daemon.reset();
    EXPECT_TRUE(fs::exists(paths.state_file("uninstall-accepted")));
}

TEST_F(AgainstADevRun, SelftestSeesTheSocket) {
    const Finished r = verb({"selftest"});
    EXPECT_EQ(r.code, 1) << "this machine has no installed davidudu";
    EXPECT_NE(r.out.find("ok   socket \u2014 " + paths.socket + "\n"), std::string::npos) << r.out;
}

// A try-out daemon under a folder of one's own may run as oneself; the
// command line then takes its answer from a peer of its own user.
TEST(AgainstADevRunOfAnOrdinaryUser, StatusIsAnsweredByTheSameUser) {
    const std::optional<std::vector<std::string>> as_user = testing::as_ordinary_user();
    if (!as_user)
        GTEST_SKIP() << "setpriv is needed to drop root";
    io::testing::TestFolder folder;
    fs::permissions(folder.path(), fs::perms::all);
    const std::string root = folder.path().string();
    const Paths paths = Paths::make(root, true);
    ChildProcess daemon({"run", "--dev", "--root", root, "--no-dns", "--no-seat"}, *as_user);
    ASSERT_TRUE(daemon.wait_for_output("listening on " + paths.socket + "\n")) << daemon.out() << daemon.err();
    const Finished r = run_program({"status", "--root", root}, *as_user);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"present\": true"), std::string::npos) << r.out;
    EXPECT_TRUE(daemon.wait_for_output("(same user (dev))\n")) << daemon.out();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.out() << daemon.err();
}

} // namespace
} // namespace omba::davidudu::daemon
