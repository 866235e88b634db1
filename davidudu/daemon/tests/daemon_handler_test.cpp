// One line's answer over the daemon's state: the ticket check that spends
// nothing, the pushes after a connection's mark, and the poisoned state that
// gets no reply.

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/crypto/crypto.h"
#include "base/io/tests/test_folder.h"
#include "base/time/clock.h"
#include "davidudu/daemon/daemon_handler.h"

namespace omba::davidudu::daemon {
namespace {

class Handler : public ::testing::Test {
protected:
    Handler() {
        SharedState::Lock held = shared->lock();
        held->paths = Paths::make(folder.path().string(), true);
        EXPECT_TRUE(held->paths.ensure_dirs().ok());
        held->gate.key_b64 = crypto::to_base64(crypto::random_bytes(32));
        // A gate that asks for a ticket: delayed access is on.
        held->gate.configured = true;
        held->gate.settings.delayed_enabled = true;
    }
    std::optional<wire::Answer> answer(wire::Incoming line, uint64_t mark = 0) {
        ::testing::internal::CaptureStdout();
        std::optional<wire::Answer> out = handler.answer(line, mark);
        (void)::testing::internal::GetCapturedStdout();
        return out;
    }
    static wire::Incoming verify(std::string action, std::optional<access::GateTicket> ticket) {
        return {5, wire::incoming::GateVerify{wire::GateVerify{std::move(action), std::move(ticket)}}};
    }

    io::testing::TestFolder folder;
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    DaemonHandler handler{shared};
};

TEST_F(Handler, GateVerifyChecksATicketWithoutSpendingIt) {
    const access::GateTicket ticket = gate::mint_ticket(shared->lock()->gate.key_b64, "uninstall", "delay", now_ms());
    for (int round = 0; round < 2; ++round) {
        const std::optional<wire::Answer> checked = answer(verify("uninstall", ticket));
        ASSERT_TRUE(checked);
        EXPECT_TRUE(std::holds_alternative<wire::reply::Ok>(checked->reply)) << round;
    }
    EXPECT_TRUE(shared->lock()->gate.spent.empty());
    EXPECT_FALSE(std::filesystem::exists(shared->lock()->paths.state_file("gate.json")));

    const std::optional<wire::Answer> none = answer(verify("uninstall", std::nullopt));
    ASSERT_TRUE(none);
    const auto* refused = std::get_if<wire::reply::Error>(&none->reply);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, "gated");
    EXPECT_EQ(refused->message, "uninstall needs the access gate first");
}

TEST_F(Handler, PrepareUpgradeIsRefusedAndItsEventPushedOnce) {
    const uint64_t mark = handler.push_mark();
    const std::optional<wire::Answer> first = answer({7, wire::incoming::PrepareUpgrade{}}, mark);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->reply, wire::prepare_upgrade_refusal());
    ASSERT_EQ(first->pushes.size(), 1u);
    EXPECT_EQ(first->pushes[0].kind, protect::TamperKind::UninstallAttempt);
    EXPECT_EQ(first->pushes[0].detail, "an unprivileged process asked to unlock Omba for an upgrade; refused");
    EXPECT_FALSE(first->pushes[0].repaired);

    // Pushed once: the next answer after the new mark carries nothing.
    const std::optional<wire::Answer> next = answer({8, wire::incoming::Refused{wire::reply::Ok{}}}, first->mark);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->pushes.empty());
    EXPECT_EQ(next->mark, first->mark);
}

TEST_F(Handler, APoisonedStateGetsNoReply) {
    try {
        SharedState::Lock held = shared->lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(answer({3, wire::incoming::Refused{wire::reply::Ok{}}}));
}

} // namespace
} // namespace omba::davidudu::daemon
