#include <gtest/gtest.h>

#include "duvire/platform/recording_protector.h"

namespace omba::platform {
namespace {

TEST(RecordingProtector, RecordsEveryPolicyAndHandsEachTamperEventOnce) {
    auto log = std::make_shared<ProtectorLog>();
    RecordingProtector protector(log);
    protect::ProtectionPolicy first;
    first.version = 3;
    protect::ProtectionPolicy second = first;
    second.hold_when_blind = true;

    const protect::ProtectionReport report = protector.apply(first);
    EXPECT_EQ(report.version, 3u);
    (void)protector.apply(second);
    EXPECT_EQ(log->applied(), (std::vector<protect::ProtectionPolicy>{first, second}));
    EXPECT_EQ(protector.status().policy_version, 3u);

    protect::TamperEvent event;
    event.kind = protect::TamperKind::Other;
    event.at_ms = 7;
    log->queue_tamper(event);
    EXPECT_EQ(protector.drain_tamper(), std::vector<protect::TamperEvent>{event});
    EXPECT_TRUE(protector.drain_tamper().empty());
}

} // namespace
} // namespace omba::platform
