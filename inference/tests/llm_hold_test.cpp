#include "inference/llm_hold.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/crypto/siphash.h"

namespace omba::inference {
namespace {

using engine::JudgeAction;

engine::JudgeRequest page(int64_t now, std::optional<std::string> screen = "Inbox (3)",
                          std::optional<std::string> title = "Mail", std::optional<std::string> url = std::nullopt) {
    engine::JudgeRequest request;
    request.context.app = "Mail";
    request.context.title = std::move(title);
    request.context.url = std::move(url);
    request.context.a11y_summary = std::move(screen);
    request.context.now = now;
    return request;
}

std::string replayed(LlmHold& hold, const engine::JudgeRequest& request) {
    std::optional<LlmHold::Replayed> r = hold.replay(request);
    if (!r)
        return "none";
    return std::string(engine::action_word(r->judgment.action)) + " | " + r->judgment.message + " | " +
           r->judgment.note + (r->quiet_hold ? " | quiet" : " | same");
}

TEST(LlmHold, SameScreenWithinTheHoldTime) {
    LlmHold hold;
    const int64_t t = 1'700'000'000'000;
    hold.record(page(t), {"Close it.", "a note", JudgeAction::Cover});
    EXPECT_EQ(replayed(hold, page(t)), "cover | Close it. | a note | same");
    EXPECT_EQ(replayed(hold, page(t + 19'999)), "cover | Close it. | a note | same");
    EXPECT_EQ(replayed(hold, page(t + 20'000)), "none");
    EXPECT_EQ(replayed(hold, page(t - 1)), "none") << "a clock set back gets no replay";
    EXPECT_EQ(replayed(hold, page(t + 5'000, "other text")), "none") << "a cover gives no quiet hold";
}

TEST(LlmHold, QuietHoldOnTheSamePage) {
    LlmHold hold;
    const int64_t t = 1'000'000;
    hold.record(page(t), {"", "quiet", JudgeAction::None});
    EXPECT_EQ(replayed(hold, page(t + 5'000, "changed text")), "none |  |  | quiet");
    EXPECT_EQ(replayed(hold, page(t + 5'000, "changed text", "Other title")), "none");
    EXPECT_EQ(replayed(hold, page(t + 20'000, "changed text")), "none");

    // A nudge clears the quiet mark; the unchanged screen still gets the nudge.
    hold.record(page(t + 6'000), {"Stop.", "", JudgeAction::Nudge});
    EXPECT_EQ(replayed(hold, page(t + 7'000, "changed text")), "none");
    EXPECT_EQ(replayed(hold, page(t + 7'000)), "nudge | Stop. |  | same");
}

TEST(LlmHold, ZeroHoldTimeHoldsNothing) {
    LlmHold hold(0);
    hold.record(page(10), {"", "", JudgeAction::None});
    EXPECT_EQ(replayed(hold, page(10)), "none");
}

TEST(LlmHold, FingerprintsSeparateParts) {
    EXPECT_NE(hold::coarse_fingerprint(page(0, "x", "t", std::nullopt)),
              hold::coarse_fingerprint(page(0, "x", "t", std::string())))
        << "absent and empty differ";
    EXPECT_NE(hold::surface_fingerprint(page(0, "ab", "t")), hold::surface_fingerprint(page(0, "b", "ta")))
        << "text moved between parts";
    EXPECT_EQ(hold::coarse_fingerprint(page(0, "x")), hold::coarse_fingerprint(page(99, "y")));
    EXPECT_NE(hold::surface_fingerprint(page(0, "x")), hold::surface_fingerprint(page(0, "y")));
}

std::string part_bytes(const std::optional<std::string>& part) {
    std::string out(8, '\0');
    out[0] = part ? 1 : 0;
    if (part)
        out += *part + "\xFF";
    return out;
}

// The fingerprints hash the documented byte layout of the parts; SipHash
// itself is checked against independent implementations with base/crypto.
TEST(LlmHold, FingerprintsHashThePartsLayout) {
    const std::vector<engine::JudgeRequest> requests{page(0), page(0, std::nullopt, std::nullopt),
                                                     page(0, "", "", std::string("https://x.test/"))};
    for (const engine::JudgeRequest& r : requests) {
        const engine::JudgeContext& c = r.context;
        const std::string coarse = part_bytes(c.app) + part_bytes(c.title) + part_bytes(c.url);
        const std::string surface = coarse + part_bytes(c.a11y_summary);
        EXPECT_EQ(hold::coarse_bytes(r), coarse);
        EXPECT_EQ(hold::surface_bytes(r), surface);
        ASSERT_TRUE(hold::coarse_fingerprint(r).has_value());
        EXPECT_EQ(hold::coarse_fingerprint(r), crypto::siphash13(coarse));
        EXPECT_EQ(hold::surface_fingerprint(r), crypto::siphash13(surface));
    }
}

// Without a fingerprint every screen would look alike; the hold then holds
// nothing, so a different screen is judged afresh, and says so once.
TEST(LlmHold, NoHoldWithoutAFingerprint) {
    struct Row {
        const char* desc;
        std::function<std::optional<uint64_t>(std::string_view)> fingerprint;
    };
    const std::vector<Row> rows{
        {"the fingerprint always fails", [](std::string_view) { return std::optional<uint64_t>(); }},
        {"only the surface fails",
         [](std::string_view bytes) {
             return bytes.find("Inbox") == std::string_view::npos ? std::optional<uint64_t>(7) : std::nullopt;
         }},
    };
    for (const Row& row : rows) {
        std::vector<std::string> lines;
        LlmHold hold(20000, HoldOptions{row.fingerprint, [&](std::string_view line) { lines.emplace_back(line); }});
        const int64_t t = 1'000'000;
        hold.record(page(t), {"Close it.", "", JudgeAction::Cover});
        hold.record(page(t), {"", "", JudgeAction::None});
        EXPECT_EQ(replayed(hold, page(t + 1'000, "another screen entirely")), "none") << row.desc;
        EXPECT_EQ(replayed(hold, page(t + 1'000)), "none") << row.desc;
        ASSERT_EQ(lines.size(), 1u) << row.desc;
        EXPECT_NE(lines[0].find("hold: no screen fingerprint"), std::string::npos) << lines[0];
    }
}

} // namespace
} // namespace omba::inference
