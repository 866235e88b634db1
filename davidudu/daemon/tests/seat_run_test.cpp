// The seat thread in a development run of the real program: a seat handed over
// the socket reaches the household backend on loopback at once, and a revoked
// credential drops it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "davidudu/common/paths.h"
#include "davidudu/common/seat/tests/household_server.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "davidudu/daemon/tests/socket_client.h"
#include "davidudu/daemon/tests/wait_until.h"

namespace omba::davidudu::daemon {
namespace {

using testing::hello_line;
using testing::Script;
using testing::SocketClient;

constexpr std::string_view kToken = "tok-SECRET-9f3a";

class SeatRun : public testing::DevRunTest {
protected:
    SeatRun() : DevRunTest(RootIsTheFolder{}) {}

    void SetUp() override {
        server.setup(must(json::parse(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})")));
        start({"run", "--dev", "--root", root.string(), "--no-dns"});
    }
    void TearDown() override { stop(); }
    // Stops the run, whose log never holds the device token.
    void stop() {
        if (!daemon)
            return;
        DevRunTest::stop();
        EXPECT_EQ(daemon->out().find(kToken), std::string::npos) << daemon->out();
    }

    void set_seat() {
        const std::string line = R"({"id":2,"msg":{"kind":"set_seat","seat":{"convex_url":")" + server.url() +
                                 R"(","seat_id":"seat-1","device_token":"tok-SECRET-9f3a"}}})";
        SocketClient client(paths.socket, Script().open().ask(0, hello_line(1)).ask(0, line).value());
        const std::vector<std::string> output = client.finish();
        ASSERT_EQ(output.size(), 3u) << client.output();
        EXPECT_NE(output[1].find("\"kind\":\"ok\""), std::string::npos) << output[1];
    }

    /// Waits (at most 10 s) until the household saw `count` calls.
    std::vector<seat::testing::SeenCall> calls(size_t count) {
        std::vector<seat::testing::SeenCall> seen;
        testing::wait_until([&] { return (seen = server.calls()).size() >= count; }, std::chrono::seconds(10),
                            std::chrono::milliseconds(50));
        return seen;
    }

    seat::testing::HouseholdServer server;
};

TEST_F(SeatRun, AStoredSeatIsHeardAtOnce) {
    set_seat();
    const std::vector<seat::testing::SeenCall> seen = calls(2);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "seats:daviduduHeartbeat");
    EXPECT_EQ(*seen[0].args.find("daviduduVersion"), json::Value("1.0.1"));
    // The seat governs the gate: the household's policy is asked for.
    EXPECT_EQ(seen[1].path, "seats:getPolicy");
    stop();
}

TEST_F(SeatRun, ARevokedSeatIsDropped) {
    server.revoke("seat-1");
    set_seat();
    ASSERT_TRUE(daemon->wait_for_output("the household removed this device (credential revoked): dropping the seat\n"))
        << daemon->out();
    EXPECT_EQ(calls(1).size(), 1u);
    testing::wait_until([&] { return must(io::read_file(paths.state_file("seat.json"), 4096)) == "null"; },
                        std::chrono::seconds(2));
    EXPECT_EQ(must(io::read_file(paths.state_file("seat.json"), 4096)), "null");
    stop();
}

} // namespace
} // namespace omba::davidudu::daemon
