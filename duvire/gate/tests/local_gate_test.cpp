#include "duvire/gate/local_gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "duvire/gate/tests/gate_fixture.h"

namespace omba::gate {
namespace {

using testing::GateFixture;
using testing::kMin;
using testing::kStart;

std::string error_of(const auto& result) {
    return result.ok() ? "(success)" : result.error().message;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(LocalGate, UnguardedLetsEverythingThrough) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) { c.password = testing::password_record(); }); // not set up
    access::GateTicket ticket = must(f.gate().unlock("stop_monitor", "password", "anything"));
    EXPECT_EQ(ticket.method, "open");
    EXPECT_EQ(ticket.issued_ms, kStart);
    EXPECT_EQ(ticket.expires_ms, kStart + 15 * kMin);
    EXPECT_EQ(f.gate().state().open_until_ms, kStart + 15 * kMin);
    access::GateTicket other = must(f.gate().ticket_for("loosen_settings"));
    EXPECT_EQ(other.method, "open");
    EXPECT_EQ(other.expires_ms, kStart + 2 * kMin);
    EXPECT_TRUE(f.gate().verify(other, "loosen_settings"));
    EXPECT_FALSE(f.gate().verify(other, "stop_monitor"));
}

TEST(LocalGate, PasswordSessionsAndTickets) {
    GateFixture f;
    f.guard_with_password();
    EXPECT_EQ(error_of(f.gate().ticket_for("stop_monitor")), "locked: unlock settings first");
    access::GateTicket ticket = must(f.gate().unlock("session", "password", "hunter2"));
    EXPECT_EQ(ticket.method, "password");
    f.clock.advance(14 * kMin);
    access::GateTicket late = must(f.gate().ticket_for("stop_monitor"));
    EXPECT_EQ(late.method, "password");
    EXPECT_EQ(late.expires_ms, kStart + 15 * kMin); // the session's end comes before two minutes
    f.clock.advance(kMin);
    EXPECT_EQ(error_of(f.gate().ticket_for("stop_monitor")), "locked: unlock settings first");
    EXPECT_FALSE(f.gate().state().open_until_ms);

    must(f.gate().unlock("x", "password", "hunter2"));
    f.gate().lock();
    EXPECT_EQ(error_of(f.gate().ticket_for("stop_monitor")), "locked: unlock settings first");
}

TEST(LocalGate, RefusalTexts) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) {
        c.setup_complete = true;
        c.access.delayed_enabled = true; // guarded, but no password and no sentence
    });
    struct Case {
        const char* desc;
        std::function<void(config::DuvireConfig&)> edit;
        std::string method;
        std::string secret;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no password", [](config::DuvireConfig&) {}, "password", "x", "No password is set."},
        {"password off", [](config::DuvireConfig& c) { c.access.password_enabled = false; }, "password", "x",
         "The password method is disabled."},
        {"sentence off", [](config::DuvireConfig&) {}, "sentence", "x", "The pass-sentence method is disabled."},
        {"no sentence", [](config::DuvireConfig& c) { c.access.sentence_enabled = true; }, "sentence", "x",
         "No pass-sentence is set."},
        {"unknown method", [](config::DuvireConfig&) {}, "Password", "x", "unknown access method: Password"},
        {"window closed", [](config::DuvireConfig&) {}, "timed", "", "The access window is not open."},
    };
    for (const auto& c : cases) {
        f.settings([&](config::DuvireConfig& cfg) {
            cfg.access.password_enabled = true;
            cfg.access.sentence_enabled = false;
            c.edit(cfg);
        });
        EXPECT_EQ(error_of(f.gate().unlock("stop", c.method, c.secret)), c.error) << c.desc;
    }
    EXPECT_EQ(error_of(f.gate().request_delay()), "(success)");
    f.settings([](config::DuvireConfig& c) { c.access.delayed_enabled = false; });
    EXPECT_EQ(error_of(f.gate().request_delay()), "Delayed access is not enabled.");
}

TEST(LocalGate, FiveWrongTriesLockOut) {
    GateFixture f;
    f.guard_with_password();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "wrong")), "Wrong password.") << i;
    const std::int64_t end = kStart + 5 * kMin;
    EXPECT_EQ(f.gate().state().locked_out_until_ms, end);
    struct Case {
        const char* desc;
        std::int64_t at;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a few seconds later", kStart + 5000, "Too many wrong tries; try again in 4 min."},
        {"three minutes left", end - 3 * kMin, "Too many wrong tries; try again in 3 min."},
        {"just under two minutes left", end - 2 * kMin + 1, "Too many wrong tries; try again in 1 min."},
        {"one millisecond left", end - 1, "Too many wrong tries; try again in 1 min."},
        {"at the end", end, "(success)"},
    };
    for (const auto& c : cases) {
        f.clock.set(c.at);
        EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "hunter2")), c.error) << c.desc;
    }
    // The count survives a restart through the file.
    for (int i = 0; i < 4; ++i)
        (void)f.gate().unlock("stop", "password", "wrong");
    f.reopen();
    EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "wrong")), "Wrong password.");
    EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "hunter2")), "Too many wrong tries; try again in 5 min.");
}

TEST(LocalGate, SuccessResetsTheCount) {
    GateFixture f;
    f.guard_with_password();
    (void)f.gate().unlock("stop", "password", "wrong");
    must(f.gate().unlock("stop", "password", "hunter2"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "wrong")), "Wrong password.");
    EXPECT_FALSE(f.gate().state().locked_out_until_ms);
    EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "hunter2")), "(success)");
}

TEST(LocalGate, ParallelGuessesAreHeldToFiveTries) {
    GateFixture f;
    f.guard_with_password();
    LocalGate& gate = f.gate();
    constexpr int kThreads = 12;
    std::vector<std::string> answers(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            answers[i] = error_of(gate.unlock("stop", "password", "guess"));
        });
    go.store(true);
    for (auto& t : threads)
        t.join();
    std::map<std::string, int> counts;
    for (const auto& a : answers)
        ++counts[a];
    EXPECT_EQ(counts["Wrong password."], 5);
    EXPECT_EQ(counts["Too many wrong tries; try again in 5 min."], kThreads - 5);
}

TEST(LocalGate, DelayedAccess) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) {
        c.setup_complete = true;
        c.access.delayed_enabled = true;
        c.access.delay_mins = 120;
        c.access.window_mins = 5;
    });
    const std::int64_t t = kStart;
    EXPECT_EQ(must(f.gate().request_delay()).delay_ready_ms, t + 120 * kMin);
    f.clock.set(t + 60 * kMin);
    must(f.gate().request_delay()); // a waiting request stands
    EXPECT_EQ(f.gate().delayed_requested_at(), t);
    EXPECT_EQ(error_of(f.gate().unlock("stop", "delay", "")), "The access window is not open.");
    f.clock.set(t + 120 * kMin);
    access::GateTicket ticket = must(f.gate().unlock("stop", "delay", ""));
    EXPECT_EQ(ticket.method, "delay");
    EXPECT_EQ(ticket.expires_ms, t + 125 * kMin);
    EXPECT_FALSE(f.gate().delayed_requested_at());
    EXPECT_EQ(error_of(f.gate().unlock("stop", "delay", "")), "The access window is not open.");

    // A minute before the window closes the session still lasts 60 s; "timed" names "delay".
    f.clock.set(t + 200 * kMin);
    must(f.gate().request_delay());
    f.clock.advance(124 * kMin);
    access::GateTicket short_one = must(f.gate().unlock("stop", "timed", ""));
    EXPECT_EQ(short_one.method, "delay");
    EXPECT_EQ(short_one.expires_ms, f.clock.now_ms() + kMin);

    // After the window has ended a new request replaces the old one.
    must(f.gate().request_delay());
    const std::int64_t second = f.clock.now_ms();
    f.clock.advance(126 * kMin);
    EXPECT_FALSE(f.gate().state().delay_ready_ms);
    must(f.gate().request_delay());
    EXPECT_NE(f.gate().delayed_requested_at(), second);
    EXPECT_EQ(f.gate().delayed_requested_at(), f.clock.now_ms());

    must(f.gate().cancel_delay());
    EXPECT_FALSE(f.gate().delayed_requested_at());
}

TEST(LocalGate, FailedWriteKeepsTheDelayedWindow) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) {
        c.setup_complete = true;
        c.access.delayed_enabled = true;
        c.access.delay_mins = 1;
    });
    must(f.gate().request_delay());
    f.clock.advance(kMin);
    // A folder where the file should be makes the atomic rename fail.
    std::filesystem::remove(f.gate_path());
    std::filesystem::create_directory(f.gate_path());
    Result<access::GateTicket> refused = f.gate().unlock("stop", "delay", "");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(f.gate().delayed_requested_at(), kStart);
    std::filesystem::remove(f.gate_path());
    EXPECT_EQ(must(f.gate().unlock("stop", "delay", "")).method, "delay");
}

TEST(LocalGate, Schedules) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) {
        c.setup_complete = true;
        c.access.scheduled_enabled = true;
        c.access.schedules = {access::AccessSchedule{1, 9, 0, 40}}; // Mondays 09:00 UTC, 40 minutes
    });
    EXPECT_EQ(f.gate().state().methods, std::vector<std::string>{"schedule"});
    access::GateTicket ticket = must(f.gate().unlock("stop", "schedule", ""));
    EXPECT_EQ(ticket.method, "schedule");
    EXPECT_EQ(ticket.expires_ms, kStart + 10 * kMin); // the window ends at 09:40
    f.settings([](config::DuvireConfig& c) { c.access.schedules = {access::AccessSchedule{-1, 9, 0, 120}}; });
    EXPECT_EQ(must(f.gate().unlock("stop", "timed", "")).expires_ms, kStart + 15 * kMin);
    f.clock.advance(90 * kMin);
    EXPECT_EQ(error_of(f.gate().unlock("stop", "timed", "")), "The access window is not open.");
}

TEST(LocalGate, Configure) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) { c.setup_complete = true; });
    // Unguarded: any change goes through.
    must(f.gate().configure(must(json::parse(R"({"password":"hunter2"})")), std::nullopt));
    EXPECT_EQ(error_of(f.gate().configure(must(json::parse(R"({"sentence":"one two three"})")), std::nullopt)),
              "locked: unlock settings first");
    access::GateTicket ticket = must(f.gate().unlock("configure_gate", "password", "hunter2"));
    f.gate().lock();
    EXPECT_EQ(error_of(f.gate().configure(must(json::parse(R"({"sentence":"one two three"})")), ticket)),
              "pass-sentence must be at least 4 words");
    EXPECT_FALSE(f.store->load().sentence);
    access::GateState state =
        must(f.gate().configure(must(json::parse(R"({"sentence":"One  two, three four!"})")), ticket));
    EXPECT_EQ(state.methods, (std::vector<std::string>{"password", "sentence"}));
    EXPECT_EQ(f.store->load().sentence_text, "One two, three four!");
    EXPECT_EQ(error_of(f.gate().configure(must(json::parse(R"({"settings":5})")), ticket)),
              "access settings: invalid type: integer `5`, expected struct AccessSettings");
    access::GateTicket wrong = must(f.gate().unlock("stop_monitor", "sentence", "one two three four"));
    f.gate().lock();
    EXPECT_EQ(error_of(f.gate().configure(must(json::parse("{}")), wrong)), "locked: unlock settings first");

    // Switching delayed access off cancels a waiting request.
    must(f.gate().configure(must(json::parse(R"({"settings":{"delayed_enabled":true}})")), ticket));
    must(f.gate().request_delay());
    must(f.gate().configure(must(json::parse(R"({"settings":{"delayed_enabled":false}})")), ticket));
    EXPECT_FALSE(f.gate().delayed_requested_at());
}

TEST(LocalGate, CloudGovernedRefusals) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) {
        c.seat = config::SeatConfig{"https://convex.example", "seat", "token", "The Garden"};
        c.access.delayed_enabled = true;
    });
    const std::string managed = "managed: this Duvire is managed in the Omba portal";
    EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "x")), managed); // even before setup
    EXPECT_EQ(error_of(f.gate().request_delay()), managed);
    EXPECT_EQ(error_of(f.gate().configure(must(json::parse("{}")), std::nullopt)), managed);
    EXPECT_EQ(must(f.gate().ticket_for("stop")).method, "open"); // not set up yet
    EXPECT_TRUE(f.gate().state().cloud_governed);
    f.settings([](config::DuvireConfig& c) { c.setup_complete = true; });
    EXPECT_EQ(error_of(f.gate().ticket_for("stop")),
              "managed: this Duvire is managed by The Garden — change it in the Omba portal");
    f.settings([](config::DuvireConfig& c) { c.seat->garden_name = " \t"; });
    EXPECT_EQ(error_of(f.gate().ticket_for("stop")),
              "managed: this Duvire is managed by your garden — change it in the Omba portal");
}

TEST(LocalGate, GateFileAndKey) {
    GateFixture f;
    f.guard_with_password();
    (void)f.gate().unlock("stop", "password", "wrong");
    EXPECT_EQ(f.gate_text(), "{\n  \"key_b64\": \"\",\n  \"delayed_requested_at_ms\": null,\n  \"failures\": 1,\n"
                             "  \"locked_out_until_ms\": null\n}");
    EXPECT_EQ(mode_of(f.gate_path()), 0600u);
    const std::string key = f.credentials->items().at(std::string(kGateKeyItem));
    EXPECT_EQ(must(crypto::from_base64(key)).size(), 32u);

    // Tickets outlive a restart and a deleted gate file: the key stays in the store.
    access::GateTicket ticket = must(f.gate().unlock("stop", "password", "hunter2"));
    std::filesystem::remove(f.gate_path());
    f.reopen();
    EXPECT_TRUE(f.gate().verify(ticket, "stop"));
    EXPECT_FALSE(f.gate().state().open_until_ms); // a restart closes the session
}

TEST(LocalGate, OlderFileKeyIsMovedOnlyWhenStored) {
    const crypto::SymmetricKey old_key = crypto::generate_symmetric_key();
    const access::GateTicket old_ticket = access::mint_ticket(old_key, "stop", "password", kStart, kStart + kMin);
    const std::string older = "{\"key_b64\":\"" + crypto::to_base64(old_key) + "\",\"failures\":2}";
    {
        GateFixture f;
        must(io::write_atomic(f.gate_path(), older));
        f.credentials->fail_put("keychain locked");
        EXPECT_TRUE(f.gate().verify(old_ticket, "stop"));
        EXPECT_EQ(f.gate_text(), older); // the put failed: the file keeps the key
    }
    {
        GateFixture f;
        must(io::write_atomic(f.gate_path(), older));
        EXPECT_TRUE(f.gate().verify(old_ticket, "stop"));
        EXPECT_EQ(must(json::read_text<GateFile>(f.gate_text())), (GateFile{"", std::nullopt, 2, std::nullopt}));
        EXPECT_EQ(f.credentials->items().at(std::string(kGateKeyItem)), crypto::to_base64(old_key));
    }
}

TEST(LocalGate, MalformedGateFilesStartFresh) {
    const std::vector<std::string> files = {"",
                                            "{",
                                            "[]x",
                                            R"({"failures":-1})",
                                            R"({"failures":"3"})",
                                            R"({"locked_out_until_ms":1.5})",
                                            "[\"\",null,1,null,5]"};
    for (const auto& text : files) {
        GateFixture f;
        f.guard_with_password();
        must(io::write_atomic(f.gate_path(), text));
        EXPECT_FALSE(f.gate().state().locked_out_until_ms) << text;
        EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "hunter2")), "(success)") << text;
    }
    // Positional form, with the missing trailing elements defaulted.
    GateFixture f;
    f.guard_with_password();
    must(io::write_atomic(f.gate_path(), "[\"\",null,0," + std::to_string(kStart + 2 * kMin) + "]"));
    EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "hunter2")), "Too many wrong tries; try again in 2 min.");
}

TEST(LocalGate, AHugeStoredFailureCountStillLocksOut) {
    GateFixture f;
    f.guard_with_password();
    must(io::write_atomic(f.gate_path(), R"({"failures":4294967295})"));
    EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "wrong")), "Wrong password.");
    EXPECT_EQ(f.gate().state().locked_out_until_ms, kStart + 5 * kMin);
    EXPECT_EQ(error_of(f.gate().unlock("stop", "password", "hunter2")), "Too many wrong tries; try again in 5 min.");
}

TEST(LocalGate, OpeningRemovesWhatCrashedWritesOfTheGateFileLeft) {
    GateFixture f;
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream(io::temporary_path(f.gate_path())) << R"({"failures":)";
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const std::filesystem::path leftover = f.folder / ("gate.tmp" + std::to_string(child));
    ASSERT_TRUE(std::filesystem::exists(leftover));
    (void)f.gate().state();
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST(LocalGate, HugeValuesFromTheFileSaturate) {
    GateFixture f;
    f.settings([](config::DuvireConfig& c) {
        c.setup_complete = true;
        c.access.delayed_enabled = true;
        c.access.delay_mins = std::numeric_limits<std::uint64_t>::max();
        c.access.window_mins = std::numeric_limits<std::uint64_t>::max();
    });
    must(f.gate().request_delay());
    EXPECT_EQ(f.gate().state().delay_ready_ms, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(error_of(f.gate().unlock("stop", "delay", "")), "The access window is not open.");
}

} // namespace
} // namespace omba::gate
