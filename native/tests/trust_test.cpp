#include <gtest/gtest.h>

#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::native::testing {
namespace {

// A permission request prompts only without trust; the simulated person
// grants it unless told to refuse, and every prompt is counted.
TEST(TrustTest, RequestsPromptAndCount) {
    struct Row {
        const char* desc;
        bool (*trusted)();
        bool (*request)();
        void (*set)(bool);
        int (*prompts)();
    };
    const Row rows[] = {
        {"accessibility", omba_ax_trusted, omba_ax_request, sim::set_ax_trusted, sim::ax_prompts},
        {"screen recording", omba_screen_preflight, omba_screen_request, sim::set_screen_trusted, sim::screen_prompts},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        sim::reset();
        EXPECT_TRUE(row.request()) << "already trusted";
        EXPECT_EQ(row.prompts(), 0) << "no prompt when trusted";

        row.set(false);
        sim::set_grant_on_prompt(false);
        EXPECT_FALSE(row.trusted());
        EXPECT_FALSE(row.request());
        EXPECT_EQ(row.prompts(), 1);
        EXPECT_FALSE(row.trusted()) << "refused";

        sim::set_grant_on_prompt(true);
        EXPECT_TRUE(row.request());
        EXPECT_EQ(row.prompts(), 2);
        EXPECT_TRUE(row.trusted());
    }
}

TEST(TrustTest, LogTakesPlainMessagesOnly) {
    sim::reset();
    omba_log(nullptr);
    omba_log("enforce: cover");
    EXPECT_EQ(sim::log_lines(), (std::vector<std::string>{"com.omba.duvire overlay default: enforce: cover"}));
}

} // namespace
} // namespace omba::native::testing
