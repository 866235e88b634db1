// "status" and "uninstall" as clients of a daemon on a real socket: a scripted
// Davidudu on the connection loop, a socket that never answers, and none.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/io/tests/test_folder.h"
#include "davidudu/daemon/client_verbs.h"
#include "davidudu/daemon/tests/child_process.h"
#include "wire/socket.h"
#include "wire/testing/fake_davidudu.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using wire::testing::FakeDavidudu;

constexpr const char* kTicket =
    R"({"action": "uninstall", "issued_ms": 1700000000000, "expires_ms": 1700000060000, "method": "password",)"
    R"( "mac": "c2lnbmF0dXJl"})";

wire::GateTicket the_ticket() {
    return {"uninstall", 1700000000000, 1700000060000, "password", "c2lnbmF0dXJl"};
}

class ClientVerbs : public ::testing::Test {
protected:
    ClientVerbs() {
        fs::create_directories(fs::path(paths.socket).parent_path());
        io.request_timeout = std::chrono::milliseconds(2000);
    }

    Args args(const std::vector<std::string>& words) const {
        std::vector<std::string> arguments{"--root", root};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return Args::parse(arguments);
    }

    io::testing::TestFolder folder;
    const std::string root = (folder / "root").string();
    const Paths paths = Paths::make(root, false);
    std::ostringstream out;
    std::ostringstream err;
    VerbIo io{out, err};
};

TEST_F(ClientVerbs, StatusPrintsTheDocumentWithSortedKeys) {
    FakeDavidudu daemon(paths.socket);
    daemon.set_script([](const wire::AppToDavidudu& request) -> std::optional<wire::DaviduduToApp> {
        if (!std::holds_alternative<wire::request::Status>(request))
            return std::nullopt;
        protect::ProtectorStatus status;
        status.present = true;
        status.kind = "davidudu";
        status.version = "1.0.1";
        status.policy_version = 7;
        status.level = protect::ProtectionLevel::Strict;
        status.needs = {"dns"};
        std::vector<protect::TamperEvent> tamper{
            {protect::TamperKind::DnsChanged, 1700000000000, "Wi-Fi pointed elsewhere", true},
            {protect::TamperKind::BootGap, -5, "", false},
        };
        return wire::reply::Status{status, tamper};
    });
    ASSERT_TRUE(status(args({}), io).ok());
    EXPECT_EQ(out.str(), R"({
  "status": {
    "kind": "davidudu",
    "level": "strict",
    "needs": [
      "dns"
    ],
    "policy_version": 7,
    "present": true,
    "tier": null,
    "version": "1.0.1"
  },
  "tamper": [
    {
      "at_ms": 1700000000000,
      "detail": "Wi-Fi pointed elsewhere",
      "kind": "dns_changed",
      "repaired": true
    },
    {
      "at_ms": -5,
      "kind": "boot_gap",
      "repaired": false
    }
  ]
}
)");
    const std::vector<wire::AppToDavidudu> requests = daemon.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto* hello = std::get_if<wire::request::Hello>(&requests[0]);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->app_version, "cli:1.0.1");
    EXPECT_TRUE(std::holds_alternative<wire::request::Status>(requests[1]));
}

TEST_F(ClientVerbs, StatusFailuresCarryTheClientsText) {
    {
        Status done = status(args({}), io);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message, "the davidudu is not answering: No such file or directory (os error 2)");
    }
    {
        // Listening, but nobody ever accepts or answers.
        wire::UnixSocket silent = must(wire::UnixSocket::listen(paths.socket));
        io.request_timeout = std::chrono::milliseconds(300);
        Status done = status(args({}), io);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message, "the davidudu did not answer in time");
    }
    io.request_timeout = std::chrono::milliseconds(2000);
    FakeDavidudu daemon(paths.socket);
    daemon.set_script([](const wire::AppToDavidudu& request) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::Status>(request))
            return wire::reply::Error{"busy", "the davidudu is starting"};
        return std::nullopt;
    });
    Status refused = status(args({}), io);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the davidudu is starting (busy)");

    daemon.set_script([](const wire::AppToDavidudu& request) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::Status>(request))
            return wire::reply::Ok{};
        return std::nullopt;
    });
    Status unexpected = status(args({}), io);
    ASSERT_FALSE(unexpected.ok());
    EXPECT_TRUE(unexpected.error().message.starts_with("unexpected answer from the davidudu: "))
        << unexpected.error().message;
    EXPECT_EQ(out.str(), "");
}

TEST_F(ClientVerbs, UninstallSendsTheTicketFromTextOrFromAFile) {
    const fs::path file = folder / "ticket.json";
    std::ofstream(file) << kTicket;
    for (const std::string& value : {std::string(kTicket), file.string()}) {
        FakeDavidudu daemon(paths.socket);
        out.str("");
        ASSERT_TRUE(uninstall(args({"--ticket", value}), io).ok()) << value;
        EXPECT_EQ(out.str(), "the davidudu accepted the ticket and is removing Omba\n");
        const std::vector<wire::AppToDavidudu> requests = daemon.requests();
        ASSERT_EQ(requests.size(), 2u) << value;
        const auto* sent = std::get_if<wire::request::Uninstall>(&requests[1]);
        ASSERT_NE(sent, nullptr) << value;
        EXPECT_EQ(sent->ticket, the_ticket()) << value;
    }
}

TEST_F(ClientVerbs, UninstallRefusalsSendNothing) {
    FakeDavidudu daemon(paths.socket);
    const fs::path bad_file = folder / "bad.json";
    std::ofstream(bad_file) << R"({"action": "uninstall"})";
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no ticket", {}, "this needs --ticket (from the access gate in Omba Duvire)"},
        {"a ticket option with no value", {"--ticket"}, "this needs --ticket (from the access gate in Omba Duvire)"},
        {"a member missing",
         {"--ticket", R"({"action": "uninstall", "issued_ms": 1, "expires_ms": 2, "method": "password"})"},
         "not a gate ticket: missing field `mac` at line 1 column 78"},
        {"a member twice",
         {"--ticket", R"({"action": "a", "action": "b"})"},
         "not a gate ticket: duplicate field `action` at line 1 column 24"},
        {"a file whose ticket is short",
         {"--ticket", bad_file.string()},
         "not a gate ticket: missing field `issued_ms` at line 1 column 23"},
        {"a missing file is taken as text",
         {"--ticket", (folder / "nowhere.json").string()},
         "not a gate ticket: expected value at line 1 column 1"},
        {"a folder is taken as text",
         {"--ticket", folder.path().string()},
         "not a gate ticket: expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        Status done = uninstall(args(c.arguments), io);
        ASSERT_FALSE(done.ok()) << c.desc;
        EXPECT_EQ(done.error().message, c.error) << c.desc;
    }
    EXPECT_EQ(daemon.connections(), 0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ClientVerbs, AnUnreadableTicketFileFailsWithTheSystemsText) {
    // Root reads every file: the program runs as nobody then.
    const std::optional<std::vector<std::string>> prefix = testing::as_ordinary_user();
    if (!prefix)
        GTEST_SKIP() << "setpriv is needed to drop root";
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path file = folder / "ticket.json";
    std::ofstream(file) << kTicket;
    fs::permissions(file, fs::perms::none);
    ChildProcess child({"uninstall", "--ticket", file.string(), "--root", root}, *prefix);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait_exit(), 1);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "omba-davidudu: Permission denied (os error 13)\n");
}

TEST_F(ClientVerbs, UninstallRefusedByTheDaemon) {
    FakeDavidudu daemon(paths.socket);
    daemon.set_script([](const wire::AppToDavidudu& request) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::Uninstall>(request))
            return wire::reply::Error{"gate_refused", "the ticket is not valid for uninstall"};
        return std::nullopt;
    });
    Status done = uninstall(args({"--ticket", kTicket}), io);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, "the ticket is not valid for uninstall (gate_refused)");
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace omba::davidudu::daemon
