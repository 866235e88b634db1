// The state-file lifecycle in a real folder: missing, unreadable and
// malformed files, each with what becomes of the file.

#include <gtest/gtest.h>

#include <fstream>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "davidudu/common/gate_file.h"
#include "davidudu/common/seat_queue.h"
#include "davidudu/common/state_file.h"
#include "protect/protection_policy.h"

namespace omba::davidudu {
namespace {

namespace fs = std::filesystem;
using io::testing::TestFolder;

std::string contents(const fs::path& path) {
    return must(io::read_file(path, 1 << 20));
}

void put(const fs::path& path, const std::string& text) {
    ASSERT_TRUE(io::write_atomic(path, text).ok());
}

TEST(StateFile, TheLogLine) {
    EXPECT_EQ(set_aside_line("policy.json", "EOF while parsing a value at line 1 column 0"),
              "policy.json was unreadable (EOF while parsing a value at line 1 column 0); set aside as .corrupt, "
              "starting fresh");
    EXPECT_EQ(corrupt_path("/s/gate.json"), fs::path("/s/gate.corrupt"));
    EXPECT_EQ(corrupt_path("/s/planned-restart.json"), fs::path("/s/planned-restart.corrupt"));
}

TEST(StateFile, MissingGivesTheDefaultAndCreatesNothing) {
    TestFolder folder;
    const Loaded<protect::ProtectionPolicy> loaded = load_state_file<protect::ProtectionPolicy>(folder / "policy.json");
    EXPECT_EQ(loaded.state, FileState::Missing);
    EXPECT_FALSE(loaded.failed());
    EXPECT_EQ(loaded.record, protect::ProtectionPolicy{});
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(StateFile, GoodFileReads) {
    TestFolder folder;
    put(folder / "tamper-queue.json", R"({"events":[{"kind":"other","at_ms":1}],"dropped":3})");
    const Loaded<SeatQueue> loaded = load_state_file<SeatQueue>(folder / "tamper-queue.json");
    EXPECT_EQ(loaded.state, FileState::Read);
    EXPECT_EQ(loaded.record.dropped, 3u);
    EXPECT_EQ(loaded.record.events.size(), 1u);
}

TEST(StateFile, MalformedIsMovedAsideReplacingAnOlderCopy) {
    struct Case {
        const char* desc;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"blanks only", "  \n", "EOF while parsing a value at line 2 column 0"},
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"text after the value", "{} {}", "trailing characters at line 1 column 4"},
        {"repeated level", R"({"level":"strict","level":"strict"})", "duplicate field `level` at line 1 column 25"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        put(folder / "policy.corrupt", "older");
        put(folder / "policy.json", c.text);
        const Loaded<protect::ProtectionPolicy> loaded =
            load_state_file<protect::ProtectionPolicy>(folder / "policy.json");
        EXPECT_EQ(loaded.state, FileState::Malformed) << c.desc;
        EXPECT_EQ(loaded.error, c.error) << c.desc;
        EXPECT_EQ(loaded.record, protect::ProtectionPolicy{}) << c.desc;
        EXPECT_FALSE(fs::exists(folder / "policy.json")) << c.desc;
        EXPECT_EQ(contents(folder / "policy.corrupt"), c.text) << c.desc;
    }
}

TEST(StateFile, UnreadableIsSetAsideToo) {
    TestFolder folder;
    // A folder where the file should be cannot be read as one.
    fs::create_directory(folder / "settings.json");
    const Loaded<SeatQueue> aside = load_state_file<SeatQueue>(folder / "settings.json");
    EXPECT_EQ(aside.state, FileState::Unreadable);
    EXPECT_TRUE(aside.failed());
    EXPECT_FALSE(aside.error.empty());
    EXPECT_FALSE(aside.kept);
    EXPECT_FALSE(fs::exists(folder / "settings.json"));
    EXPECT_TRUE(fs::is_directory(folder / "settings.corrupt"));
}

TEST(StateFile, AFileThatCannotBeSetAsideIsKeptAndSaysWhy) {
    TestFolder folder;
    put(folder / "gate.json", "{");
    fs::create_directories(folder / "gate.corrupt" / "in the way");
    const Loaded<GateFile> gate = load_state_file<GateFile>(folder / "gate.json");
    EXPECT_EQ(gate.state, FileState::Malformed);
    EXPECT_EQ(gate.record, GateFile{});
    ASSERT_TRUE(gate.kept);
    EXPECT_EQ(*gate.kept, "Is a directory (os error 21)");
    EXPECT_EQ(contents(folder / "gate.json"), "{");
    EXPECT_EQ(set_aside_line("gate.json", gate.error, gate.kept),
              "gate.json was unreadable (" + gate.error +
                  "); it could not be set aside (Is a directory (os error 21)) and is kept, never written over; "
                  "starting fresh");
}

TEST(StateFile, UnreadableForLackOfPermission) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    TestFolder folder;
    put(folder / "gate.json", "{}");
    fs::permissions(folder / "gate.json", fs::perms::none);
    const Loaded<GateFile> aside = load_state_file<GateFile>(folder / "gate.json");
    EXPECT_EQ(aside.state, FileState::Unreadable);
    EXPECT_EQ(aside.error, "Permission denied");
    EXPECT_FALSE(fs::exists(folder / "gate.json"));
    EXPECT_TRUE(fs::exists(folder / "gate.corrupt"));
}

} // namespace
} // namespace omba::davidudu
