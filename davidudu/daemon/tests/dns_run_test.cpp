// The resolver of a development run, asked by a real DNS client: what it
// forwards goes only to the upstream given on the command line.

#include <gtest/gtest.h>

#include <thread>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/tests/child_process.h"
#include "davidudu/daemon/tests/wait_until.h"
#include "davidudu/dns/tests/peers.h"

namespace omba::davidudu::daemon {
namespace {

using dns::testing::CommandResult;
using dns::testing::FakeUpstream;
using dns::testing::run_command;
using testing::ChildProcess;

class DevRunDns : public ::testing::Test {
protected:
    // The port of "dns-listen.json", once the run has bound its listeners.
    std::string listening_port(ChildProcess& run) {
        if (!run.wait_for_output("resolver listening on "))
            return "";
        // The file follows the log line.
        std::string text;
        const bool written = testing::wait_until(
            [&] {
                Result<std::string> read = io::read_file(paths.state_file("dns-listen.json"), 1 << 16);
                if (!read.ok())
                    return false;
                text = std::move(*read);
                return true;
            },
            std::chrono::seconds(5));
        if (!written)
            return "";
        auto listened = json::read_text<std::vector<std::string>>(text);
        if (!listened.ok() || listened->empty())
            return "";
        const std::string& first = listened->front();
        return first.substr(first.rfind(':') + 1);
    }
    CommandResult dig(const std::string& port, std::vector<std::string> args) {
        std::vector<std::string> argv = {"/usr/bin/dig", "@127.0.0.1", "-p", port, "+time=3", "+tries=1"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv);
    }

    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
};

TEST_F(DevRunDns, ForwardsOnlyToTheGivenUpstream) {
    FakeUpstream upstream;
    ASSERT_TRUE(upstream.ok());
    ChildProcess run({"run", "--dev", "--root", folder.path().string(), "--no-seat", "--dns-port", "0", "--upstream",
                      upstream.address().to_string()});
    ASSERT_TRUE(run.started());
    const std::string port = listening_port(run);
    ASSERT_FALSE(port.empty()) << run.out() << run.err();
    ASSERT_NE(port, "0");

    // The fake upstream answers 192.0.2.1 for a name it has no script for.
    EXPECT_EQ(dig(port, {"+short", "anything.example.test", "A"}).out, "192.0.2.1\n") << run.out();
    EXPECT_EQ(dig(port, {"+tcp", "+short", "anything.example.test", "A"}).out, "192.0.2.1\n") << run.out();

    run.signal(SIGTERM);
    ASSERT_EQ(run.wait_exit(), 0) << run.out() << run.err();
    EXPECT_NE(run.out().find("resolver: 2 queries, 0 blocked, 0 safe-search, 2 forwarded, 0 failed"), std::string::npos)
        << run.out();
}

TEST_F(DevRunDns, TheUpstreamMustBeAnAddressWithItsPort) {
    ChildProcess run({"run", "--dev", "--root", folder.path().string(), "--upstream", "localhost"});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.err(),
              "omba-davidudu: bad --upstream localhost (an address with its port, such as 127.0.0.1:5300)\n");
    EXPECT_FALSE(std::filesystem::exists(paths.state_dir));
}

} // namespace
} // namespace omba::davidudu::daemon
