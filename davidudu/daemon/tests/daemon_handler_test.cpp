// One line's answer over the daemon's state: the ticket check that spends
// nothing, the pushes after a connection's mark, and the poisoned state that
// gets no reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "access/password_record.h"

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

// A gate opened by a password, for the unlock tests below.
class UnlockHandler : public Handler {
protected:
    static constexpr std::string_view kSecret = "correct horse";
    UnlockHandler() {
        static const access::PasswordRecord record = must(access::make_record(kSecret));
        SharedState::Lock held = shared->lock();
        held->gate.settings = access::AccessSettings{};
        held->gate.password = record;
    }
    static wire::Incoming unlock(std::string_view secret) {
        return {9, wire::incoming::Request{wire::request::GateUnlock{"stop", "password", std::string(secret)}}};
    }
    static wire::Incoming gate_status() { return {10, wire::incoming::Request{wire::request::GateStatus{}}}; }
    static std::string outcome(const std::optional<wire::Answer>& answer) {
        if (!answer)
            return "none";
        if (const auto* error = std::get_if<wire::reply::Error>(&answer->reply))
            return error->code + ": " + error->message;
        return std::string(wire::kind_of(answer->reply));
    }
};

// The secret's check is slow by design; the state lock is free meanwhile, so
// another connection is answered while an unlock is still being tried.
TEST_F(UnlockHandler, OtherRequestsAreAnsweredWhileASecretIsChecked) {
    bool answered_during_an_attempt = false;
    for (int round = 0; round < 20 && !answered_during_an_attempt; ++round) {
        std::atomic<bool> done{false};
        std::string unlocked;
        std::thread client([&] {
            unlocked = outcome(handler.answer(unlock(kSecret), 0));
            done = true;
        });
        while (!done && !answered_during_an_attempt) {
            if (shared->unlock_attempts.try_lock()) {
                shared->unlock_attempts.unlock();
                std::this_thread::yield();
                continue;
            }
            // An attempt is under way: the gate's state comes all the same,
            // and the attempt is still going when it has.
            const std::string status = outcome(handler.answer(gate_status(), 0));
            EXPECT_EQ(status, "gate");
            if (!shared->unlock_attempts.try_lock())
                answered_during_an_attempt = !done;
            else
                shared->unlock_attempts.unlock();
        }
        client.join();
        EXPECT_EQ(unlocked, "ticket") << round;
    }
    EXPECT_TRUE(answered_during_an_attempt);
}

// With the secret checked outside the state lock, parallel wrong guesses
// still cannot pass the five-try lockout: the lockout is checked again, and
// the failure counted, in the one hold that decides the attempt.
TEST_F(UnlockHandler, ParallelGuessesStillMeetTheLockout) {
    constexpr int kGuesses = 10;
    std::vector<std::string> outcomes(kGuesses);
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuesses; ++i)
        guessers.emplace_back(
            [&, i] { outcomes[static_cast<size_t>(i)] = outcome(handler.answer(unlock("guess"), 0)); });
    for (std::thread& guesser : guessers)
        guesser.join();
    const auto denied = std::count(outcomes.begin(), outcomes.end(), "denied: that is not it");
    EXPECT_EQ(denied, 5);
    for (const std::string& o : outcomes)
        EXPECT_TRUE(o == "denied: that is not it" || o.starts_with("locked_out: ")) << o;
    EXPECT_TRUE(shared->lock()->gate.locked_out_until_ms);
}

// The check made ahead counts only for the record it was made against.
TEST(GateCheckedAhead, AVerdictCountsForItsOwnRecordOnly) {
    const access::PasswordRecord record = must(access::make_record("correct horse"));
    const access::PasswordRecord other = must(access::make_record("battery staple"));
    GateFile gate;
    gate.key_b64 = crypto::to_base64(crypto::random_bytes(32));
    gate.configured = true;
    gate.password = record;
    gate::LocalClock clock;
    const int64_t now = 1700000000000;

    ASSERT_EQ(gate::record_to_check(gate, "stop", "password", now), record);
    EXPECT_FALSE(gate::record_to_check(gate, "stop", "delay", now));
    EXPECT_FALSE(gate::record_to_check(gate, "Stop!", "password", now));
    const gate::CheckedSecret right = gate::check_secret("password", record, "correct horse");
    EXPECT_TRUE(right.matched);
    EXPECT_FALSE(gate::check_secret("password", record, "wrong").matched);

    // The verdict stands for its record: no second check is made, so a
    // verdict that says "matched" opens whatever was typed.
    GateFile first = gate;
    EXPECT_TRUE(gate::unlock(first, clock, "stop", "password", "not checked again", now, &right).ok());
    // The record changed since: the secret is checked against the new one.
    GateFile changed = gate;
    changed.password = other;
    EXPECT_EQ(gate::unlock(changed, clock, "stop", "password", "correct horse", now, &right).error->message,
              "that is not it");
    EXPECT_TRUE(gate::unlock(changed, clock, "stop", "password", "battery staple", now, &right).ok());

    GateFile locked = gate;
    locked.locked_out_until_ms = now + 1;
    EXPECT_FALSE(gate::record_to_check(locked, "stop", "password", now));
    GateFile governed = gate;
    governed.cloud_governed = true;
    EXPECT_FALSE(gate::record_to_check(governed, "stop", "password", now));
}

} // namespace
} // namespace omba::davidudu::daemon
