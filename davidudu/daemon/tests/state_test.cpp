// The state loaded from a state folder, its saves and tamper recording.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/crypto/crypto.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/daemon/state.h"
#include "davidudu/daemon/tests/fake_platform.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using io::testing::mode_of;
using protect::TamperEvent;
using protect::TamperKind;

class StateFolder : public ::testing::Test {
protected:
    StateFolder() : paths(Paths::make(folder.path().string(), true)) { EXPECT_TRUE(paths.ensure_dirs().ok()); }

    void put(std::string_view name, std::string_view text) {
        ASSERT_TRUE(io::write_atomic(paths.state_file(name), text).ok());
    }
    std::string file(std::string_view name) { return must(io::read_file(paths.state_file(name), 1 << 20)); }

    // Loads the state and returns what it logged.
    std::string load(DaviduduState& state) {
        ::testing::internal::CaptureStdout();
        state = DaviduduState::load(paths, std::make_unique<testing::FakePlatform>(), WatchdogTimings{}, 1000);
        return ::testing::internal::GetCapturedStdout();
    }

    io::testing::TestFolder folder;
    Paths paths;
};

TEST_F(StateFolder, EmptyFolderGivesDefaultsAndAFreshKeySavedAtOnce) {
    DaviduduState state;
    EXPECT_EQ(load(state), "");
    EXPECT_EQ(state.gate.key_b64.size(), 44u);
    EXPECT_EQ(must(crypto::from_base64(state.gate.key_b64)).size(), 32u);
    EXPECT_EQ(state.approved, Approved{});
    EXPECT_EQ(state.policy, protect::ProtectionPolicy{});
    EXPECT_EQ(state.seat_queue, SeatQueue{});
    EXPECT_EQ(mode_of(paths.state_file("gate.json")), 0600u);
    EXPECT_EQ(must(json::read_text<GateFile>(file("gate.json"))), state.gate);
    EXPECT_EQ(state.gate_saved_ms, 1000);
    // Only the gate is written at load.
    EXPECT_EQ(std::distance(fs::directory_iterator(paths.state_dir), fs::directory_iterator()), 1);
}

TEST_F(StateFolder, GateKeysThatDoNotGiveThirtyTwoBytesAreReplaced) {
    const std::string good = crypto::to_base64(crypto::random_bytes(32));
    const std::pair<std::string, bool> keys[] = {{crypto::to_base64(crypto::random_bytes(16)), true},
                                                 {crypto::to_base64(crypto::random_bytes(31)), true},
                                                 {crypto::to_base64(crypto::random_bytes(33)), true},
                                                 {"not base64!", true},
                                                 {good, false}};
    for (const auto& [key, replaced] : keys) {
        GateFile gate;
        gate.key_b64 = key;
        gate.configured = true;
        put("gate.json", write_gate_file(gate));
        DaviduduState state;
        load(state);
        EXPECT_EQ(state.gate.key_b64 != key, replaced) << key;
        EXPECT_TRUE(state.gate.configured);
        EXPECT_EQ(must(json::read_text<GateFile>(file("gate.json"))).key_b64, state.gate.key_b64) << key;
    }
}

TEST_F(StateFolder, CloudGovernedWithoutASeatIsRewritten) {
    GateFile gate;
    gate.key_b64 = crypto::to_base64(crypto::random_bytes(32));
    gate.cloud_governed = true;
    put("gate.json", write_gate_file(gate));
    DaviduduState state;
    load(state);
    EXPECT_FALSE(state.gate.cloud_governed);
    EXPECT_FALSE(must(json::read_text<GateFile>(file("gate.json"))).cloud_governed);
}

TEST_F(StateFolder, BrokenFilesAreSetAsideWithTheLogLine) {
    put("policy.json", "");
    put("tamper-queue.json", R"({"events":[{"kind":"App_Stopped","at_ms":1}]})");
    put("settings.json", R"({"hash":12})");
    put("gate.json", "{\n  \"key_b64\": \"abc");
    DaviduduState state;
    const std::string logged = load(state);
    for (const char* line :
         {" omba-davidudu: policy.json was unreadable (EOF while parsing a value at line 1 column 0); set aside as "
          ".corrupt, starting fresh\n",
          " omba-davidudu: settings.json was unreadable (invalid type: integer `12`, expected a string at line 1 "
          "column 10); set aside as .corrupt, starting fresh\n",
          " omba-davidudu: gate.json was unreadable (EOF while parsing a string at line 2 column 17); set aside as "
          ".corrupt, starting fresh\n"})
        EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_NE(logged.find(" omba-davidudu: tamper-queue.json was unreadable (unknown variant `App_Stopped`"),
              std::string::npos)
        << logged;
    for (const char* aside : {"policy.corrupt", "tamper-queue.corrupt", "settings.corrupt", "gate.corrupt"})
        EXPECT_TRUE(fs::exists(paths.state_file(aside))) << aside;
    EXPECT_EQ(file("gate.corrupt"), "{\n  \"key_b64\": \"abc");
    EXPECT_EQ(state.policy, protect::ProtectionPolicy{});
    EXPECT_TRUE(state.seat_queue.events.empty());
}

TEST_F(StateFolder, AnUnreadableGateIsSetAsideBeforeTheNewKeyIsSaved) {
    fs::create_directory(paths.state_file("gate.json"));
    DaviduduState state;
    const std::string logged = load(state);
    EXPECT_NE(logged.find("gate.json was unreadable ("), std::string::npos) << logged;
    EXPECT_TRUE(fs::is_directory(paths.state_file("gate.corrupt")));
    EXPECT_TRUE(fs::is_regular_file(paths.state_file("gate.json")));
}

// Files that cannot be read at all, each of another kind, are set aside like
// those that do not parse, and the saves that follow do not touch them.
TEST_F(StateFolder, EveryStateFileThatCannotBeReadIsSetAsideBeforeItsSave) {
    fs::create_directory(paths.state_file("policy.json"));
    ASSERT_EQ(::mkfifo(paths.state_file("tamper-queue.json").c_str(), 0600), 0);
    // Past the reader's size limit (sparse: it costs no disk).
    put("settings.json", "{}");
    fs::resize_file(paths.state_file("settings.json"), 65u << 20);
    fs::create_directory(paths.state_file("seat.json"));
    fs::create_directory(paths.state_file("seat.json") / "inside");
    DaviduduState state;
    const std::string logged = load(state);
    for (const char* name : {"policy", "tamper-queue", "settings", "seat"}) {
        const std::string line = std::string(name) + ".json was unreadable (";
        const size_t at = logged.find(line);
        ASSERT_NE(at, std::string::npos) << name << "\n" << logged;
        EXPECT_NE(logged.find("); set aside as .corrupt, starting fresh\n", at), std::string::npos) << logged;
        EXPECT_TRUE(fs::exists(fs::symlink_status(paths.state_file(std::string(name) + ".corrupt")))) << name;
    }
    EXPECT_TRUE(fs::is_directory(paths.state_file("seat.corrupt") / "inside"));
    EXPECT_EQ(fs::file_size(paths.state_file("settings.corrupt")), 65u << 20);

    ::testing::internal::CaptureStdout();
    state.save_policy();
    state.save_tamper_queue();
    state.save_settings(json::Value(json::Object{}));
    state.save_seat(std::nullopt, 2000);
    const std::string saved = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(saved.find("could not save"), std::string::npos) << saved;
    EXPECT_EQ(file("seat.json"), "null");
    EXPECT_TRUE(fs::is_fifo(paths.state_file("tamper-queue.corrupt")));
}

TEST_F(StateFolder, AFileThatCouldNotBeSetAsideIsNeverWrittenOver) {
    put("policy.json", "{\"version\": ");
    fs::create_directories(paths.state_file("policy.corrupt") / "in the way");
    DaviduduState state;
    const std::string logged = load(state);
    EXPECT_NE(logged.find("policy.json was unreadable (EOF while parsing a value at line 1 column 12); it could not "
                          "be set aside (Is a directory (os error 21)) and is kept, never written over; starting "
                          "fresh\n"),
              std::string::npos)
        << logged;
    ::testing::internal::CaptureStdout();
    state.save_policy();
    const std::string saved = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(saved.find("could not save policy.json: the file that did not read is still in its place\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(file("policy.json"), "{\"version\": ");
}

TEST_F(StateFolder, ApprovalsCountOnFromTheFile) {
    put("settings.json", R"({"version": 3})");
    DaviduduState state;
    load(state);
    EXPECT_EQ(state.approved.version, 3u);
    EXPECT_TRUE(state.approved.settings.is_null());
    state.settings_mismatch_hash = "abc";
    state.save_settings(must(json::parse(R"({"source":"cloud","policy_version":7,"intention":"x"})")));
    EXPECT_FALSE(state.settings_mismatch_hash);
    const Approved saved = must(json::read_text<Approved>(file("settings.json")));
    EXPECT_EQ(saved, state.approved);
    EXPECT_EQ(saved.version, 4u);
    EXPECT_EQ(saved.policy_version, 7u);
    EXPECT_EQ(mode_of(paths.state_file("settings.json")), 0600u);

    state.policy.version = 9;
    state.save_policy();
    EXPECT_EQ(file("policy.json"), json::to_text(state.policy, json::Layout::Pretty));
}

TEST_F(StateFolder, RecordTamper) {
    DaviduduState state;
    load(state);
    ::testing::internal::CaptureStdout();
    state.record_tamper({TamperKind::DnsChanged, 5, "the resolver was changed", true});
    state.record_tamper({TamperKind::DnsChanged, 6, "again", false});
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find(" omba-davidudu: tamper: dns_changed \u2014 the resolver was changed (repaired)\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(" omba-davidudu: tamper: dns_changed \u2014 again\n"), std::string::npos) << logged;
    const SeatQueue saved = must(json::read_text<SeatQueue>(file("tamper-queue.json")));
    EXPECT_EQ(saved, state.seat_queue);
    EXPECT_EQ(saved.events.size(), 2u);

    ::testing::internal::CaptureStdout();
    for (int64_t i = 0; i < 600; ++i)
        state.record_tamper({TamperKind::Other, 100 + i, "", false});
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.recent_tamper.size(), 50u);
    EXPECT_EQ(state.recent_tamper.back().at_ms, 699);
    EXPECT_EQ(state.recent_tamper.front().at_ms, 650);
    EXPECT_EQ(state.seat_queue.events.size(), 500u);
    EXPECT_EQ(state.seat_queue.dropped, 102u);
    // Numbers 503 to 602 are kept, the events of 600 to 699.
    EXPECT_EQ(state.pushed_tamper.seq(), 602u);
    const std::vector<protect::TamperEvent> kept = state.pushed_tamper.since(0);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front().at_ms, 600);
    EXPECT_EQ(kept.back().at_ms, 699);
    EXPECT_EQ(state.pushed_tamper.since(502).size(), 100u);
    EXPECT_EQ(state.pushed_tamper.since(503).size(), 99u);
    const SeatQueue full = must(json::read_text<SeatQueue>(file("tamper-queue.json")));
    EXPECT_EQ(full.events.size(), 500u);
    EXPECT_EQ(full.dropped, 102u);
    EXPECT_EQ(file("tamper-queue.json").find("\"detail\""), std::string::npos);
}

TEST_F(StateFolder, AFailedSaveIsLoggedAndTheStateKeepsTheChange) {
    DaviduduState state;
    load(state);
    fs::create_directory(paths.state_file("policy.json"));
    state.policy.version = 4;
    ::testing::internal::CaptureStdout();
    state.save_policy();
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find(" omba-davidudu: could not save policy.json: " + paths.state_file("policy.json").string() +
                          ": Is a directory (os error 21)\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(state.policy.version, 4u);
}

TEST_F(StateFolder, SeatFileForms) {
    const wire::SeatCredential seat{"https://portal.example", "seat-1", "token-1"};
    struct Case {
        const char* text;
        std::optional<wire::SeatCredential> seat;
        bool set_aside;
    } cases[] = {
        {"null", std::nullopt, false},
        {R"({"convex_url":"https://portal.example","seat_id":"seat-1","device_token":"token-1"})", seat, false},
        {R"({"convex_url":"https://portal.example","seat_id":"seat-1"})", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove(paths.state_file("seat.corrupt"));
        put("seat.json", c.text);
        DaviduduState state;
        const std::string logged = load(state);
        EXPECT_EQ(state.seat, c.seat);
        EXPECT_EQ(state.seat_kick, c.seat.has_value());
        EXPECT_EQ(state.gate.cloud_governed, c.seat.has_value());
        EXPECT_EQ(fs::exists(paths.state_file("seat.corrupt")), c.set_aside);
        if (c.set_aside) {
            EXPECT_NE(logged.find("seat.json was unreadable (missing field `device_token`"), std::string::npos)
                << logged;
        }
    }
}

TEST_F(StateFolder, SavingASeatGovernsTheGateAndNoSeatWritesNull) {
    DaviduduState state;
    load(state);
    state.save_seat(wire::SeatCredential{"https://portal.example", "seat-1", "token-1"}, 5000);
    EXPECT_TRUE(state.seat_kick);
    EXPECT_TRUE(must(json::read_text<GateFile>(file("gate.json"))).cloud_governed);
    EXPECT_EQ(file("seat.json"), "{\n  \"convex_url\": \"https://portal.example\",\n  \"seat_id\": \"seat-1\",\n  "
                                 "\"device_token\": \"token-1\"\n}");
    EXPECT_EQ(mode_of(paths.state_file("seat.json")), 0600u);
    state.save_seat(std::nullopt, 6000);
    EXPECT_EQ(file("seat.json"), "null");
    EXPECT_FALSE(state.seat_kick);
    EXPECT_FALSE(must(json::read_text<GateFile>(file("gate.json"))).cloud_governed);
    EXPECT_EQ(state.gate_saved_ms, 6000);
}

TEST_F(StateFolder, ProtectorStatus) {
    DaviduduState state;
    load(state);
    state.policy.version = 12;
    state.policy.level = protect::ProtectionLevel::Strict;
    state.needs = {"full_disk_access"};
    const protect::ProtectorStatus status = state.protector_status();
    EXPECT_TRUE(status.present);
    EXPECT_EQ(status.kind, "davidudu 1.0.1 (test platform)");
    EXPECT_EQ(status.version, "1.0.1");
    EXPECT_FALSE(status.tier);
    EXPECT_EQ(status.policy_version, 12u);
    EXPECT_EQ(status.level, protect::ProtectionLevel::Strict);
    EXPECT_EQ(status.needs, state.needs);
}

} // namespace
} // namespace omba::davidudu::daemon
