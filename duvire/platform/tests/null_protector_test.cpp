#include "duvire/platform/null_protector.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace omba::platform {
namespace {

TEST(NullProtector, ReportNamesTheMissingProtector) {
    NullProtector protector;
    protect::ProtectionPolicy policy;
    policy.version = 7;
    EXPECT_EQ(
        json::to_text(protector.apply(policy)),
        R"({"version":7,"items":[{"id":"protector","state":"unsupported","detail":"this device has no protector"}]})");
    EXPECT_EQ(
        json::to_text(protector.apply(protect::ProtectionPolicy{})),
        R"({"version":0,"items":[{"id":"protector","state":"unsupported","detail":"this device has no protector"}]})");
}

TEST(NullProtector, StatusAndTamper) {
    NullProtector protector;
    EXPECT_EQ(
        json::to_text(protector.status()),
        R"({"present":false,"kind":"none","version":"","tier":null,"policy_version":0,"level":"standard","needs":[]})");
    EXPECT_TRUE(protector.drain_tamper().empty());
    EXPECT_TRUE(protector.drain_tamper().empty());
}

} // namespace
} // namespace omba::platform
