#include "inference/llm_hold.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/crypto/crypto.h"
#include "base/io/tests/test_folder.h"
#include "inference/tests/process.h"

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

// The fingerprints against an independent SipHash-1-3 written in Python from
// the reference algorithm, over the exact byte layout of the parts.
TEST(LlmHold, FingerprintsAgreeWithReferenceSipHash) {
    std::vector<std::string> inputs;
    for (size_t n = 0; n <= 17; ++n)
        inputs.push_back(std::string(n, static_cast<char>('a' + n)));
    inputs.push_back(std::string("\xC3\xBC\xFF\0z", 5));
    const std::vector<engine::JudgeRequest> requests{page(0), page(0, std::nullopt, std::nullopt),
                                                     page(0, "", "", std::string("https://x.test/"))};
    for (const engine::JudgeRequest& r : requests) {
        const engine::JudgeContext& c = r.context;
        inputs.push_back(part_bytes(c.app) + part_bytes(c.title) + part_bytes(c.url));
        inputs.push_back(part_bytes(c.app) + part_bytes(c.title) + part_bytes(c.url) + part_bytes(c.a11y_summary));
    }
    io::testing::TestFolder folder;
    const std::string in = (folder / "in.txt").string();
    {
        std::ofstream file(in);
        for (const std::string& input : inputs)
            file << crypto::to_hex(input) << "\n";
    }
    const testing::CommandResult result = testing::run_command(
        "/usr/bin/python3 '" + testing::source_path("inference/tests/siphash13_oracle.py") + "' < '" + in + "'");
    ASSERT_EQ(result.status, 0);
    std::istringstream lines(result.out);
    for (const std::string& input : inputs) {
        uint64_t expected = 0;
        ASSERT_TRUE(lines >> expected);
        EXPECT_EQ(hold::siphash13(input), expected) << crypto::to_hex(input);
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(hold::coarse_fingerprint(requests[i]), hold::siphash13(inputs[18 + 1 + 2 * i]));
        EXPECT_EQ(hold::surface_fingerprint(requests[i]), hold::siphash13(inputs[18 + 2 + 2 * i]));
    }
}

} // namespace
} // namespace omba::inference
