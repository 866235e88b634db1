#include "duvire/monitor/monitor_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/crypto/crypto.h"
#include "base/crypto/siphash.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"

namespace omba::monitor {
namespace {

platform::ScreenRead read(std::vector<std::string> lines, std::vector<std::string> offscreen = {}) {
    platform::ScreenRead r;
    r.lines = std::move(lines);
    r.offscreen = std::move(offscreen);
    return r;
}

TEST(SensingText, TheExample) {
    platform::ScreenRead r = read({"a", "b"}, {"c"});
    r.nodes = 5;
    r.images = 1;
    r.chars = 3;
    EXPECT_EQ(sensing_text(r),
              "#stats nodes=5 images=1 chars=3 visible=2 offscreen=1 truncated=0\na\nb\n#offscreen\nc");
}

TEST(SensingText, Rows) {
    const struct {
        const char* desc;
        platform::ScreenRead read;
        std::string text;
    } rows[] = {
        {"nothing read", read({}), "#stats nodes=0 images=0 chars=0 visible=0 offscreen=0 truncated=0\n"},
        {"no off-screen lines: no marker", read({"only"}),
         "#stats nodes=0 images=0 chars=0 visible=1 offscreen=0 truncated=0\nonly"},
        {"off-screen lines only", read({}, {"below"}),
         "#stats nodes=0 images=0 chars=0 visible=0 offscreen=1 truncated=0\n\n#offscreen\nbelow"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(sensing_text(row.read), row.text) << row.desc;
    platform::ScreenRead cut = read({"x"});
    cut.truncated = true;
    EXPECT_EQ(sensing_text(cut), "#stats nodes=0 images=0 chars=0 visible=1 offscreen=0 truncated=1\nx");
}

TEST(TierName, Words) {
    EXPECT_EQ(tier_name(protect::EnforcementTier::Enforce), "enforce");
    EXPECT_EQ(tier_name(protect::EnforcementTier::Shield), "shield");
    EXPECT_EQ(tier_name(protect::EnforcementTier::ReportOnly), "report_only");
}

TEST(EventValue, KeysAndRungDecision) {
    engine::EngineEvent event;
    event.episode.episode_id = "e-1";
    event.verdict.verdict_id = "v-1";
    event.verdict.action = engine::JudgeAction::Cover;
    event.intervention = engine::RungDecision{"off task", true, true, false, false, true, 2};
    const json::Value value = event_value(event);
    EXPECT_EQ(
        json::write_compact(*value.find("intervention")),
        R"({"applied":true,"blind_close":false,"escalated":true,"held_by_grace":true,"reason":"off task","rung":2,"safe_close":false})");
    EXPECT_TRUE(value.find("timeline_seq")->is_null());
    EXPECT_EQ(value.find("episode")->find("episode_id")->as_string(), "e-1");
    EXPECT_EQ(value.find("verdict")->find("action")->as_string(), "cover");
    event.timeline_seq = 12;
    EXPECT_EQ(event_value(event).find("timeline_seq")->as_unsigned(), 12u);
    EXPECT_EQ(event_value(event).as_object().size(), 4u);
}

// "-" for no lines, else "x" and the hex of each line, joined by commas (so
// an empty line stays visible).
std::string hex_list(const std::vector<std::string>& lines) {
    if (lines.empty())
        return "-";
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i > 0 ? ",x" : "x") + crypto::to_hex(lines[i]);
    return out;
}

// Both fingerprints against /usr/bin/python3's hash() of the same bytes.
TEST(Fingerprints, AgreeWithPythonsHash) {
    const std::vector<std::string> texts{"",
                                         "a",
                                         "Inbox (3)",
                                         std::string(7, 'x'),
                                         std::string(8, 'y'),
                                         std::string(9, 'z'),
                                         "\xC3\xBC\xE2\x82\xAC",
                                         std::string("nul\0in", 6),
                                         std::string(300, 'q'),
                                         "\xFF\xFE not UTF-8"};
    const std::vector<platform::ScreenRead> reads{
        read({}),         read({"a", "b"}, {"c"}), read({"ab"}),
        read({"a", "b"}), read({"a"}, {"b"}),      read({}, {"a", "b"}),
        read({""}),       read({"", ""}),          read({"\xE6\x97\xA5\xE6\x9C\xAC"}, {std::string(40, 'w')})};
    io::testing::TestFolder folder;
    {
        std::ofstream in(folder / "in.txt");
        for (const std::string& t : texts)
            in << "A " << crypto::to_hex(t) << "\n";
        for (const platform::ScreenRead& r : reads)
            in << "W " << hex_list(r.lines) << "|" << hex_list(r.offscreen) << "\n";
    }
    const std::string command = "PYTHONHASHSEED=0 /usr/bin/python3 '" OMBA_SOURCE_DIR
                                "/duvire/monitor/tests/fingerprint_oracle.py' < '" +
                                (folder / "in.txt").string() + "' > '" + (folder / "out.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream out(must(io::read_file(folder / "out.txt", 1 << 20)));
    for (const std::string& t : texts) {
        uint64_t expected = 0;
        ASSERT_TRUE(out >> expected);
        EXPECT_EQ(adaptive::fingerprint(t), expected) << crypto::to_hex(t);
    }
    for (const platform::ScreenRead& r : reads) {
        uint64_t expected = 0;
        ASSERT_TRUE(out >> expected);
        EXPECT_EQ(text_fingerprint(r), expected) << hex_list(r.lines) << "|" << hex_list(r.offscreen);
    }
}

TEST(Fingerprints, LinesSplitDifferentlyDiffer) {
    const struct {
        const char* desc;
        platform::ScreenRead a;
        platform::ScreenRead b;
    } rows[] = {
        {"joined and split", read({"ab"}), read({"a", "b"})},
        {"visible or off-screen", read({"a"}, {"b"}), read({"a", "b"})},
        {"line moved below", read({"a"}, {"b"}), read({}, {"a", "b"})},
        {"an empty line more", read({""}), read({"", ""})},
        {"nothing and one empty line", read({}), read({""})},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(text_fingerprint(row.a).has_value()) << row.desc;
        EXPECT_NE(text_fingerprint(row.a), text_fingerprint(row.b)) << row.desc;
    }
    EXPECT_EQ(text_fingerprint(read({"a", "b"}, {"c"})), text_fingerprint(read({"a", "b"}, {"c"})));
}

TEST(Fingerprints, EmptyTextIsTheHashOfTheEndByte) {
    EXPECT_EQ(adaptive::fingerprint(""), crypto::siphash13("\xFF"));
}

} // namespace
} // namespace omba::monitor
