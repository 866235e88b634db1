#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/testing/process.h"
#include "base/testing/python_process.h"

namespace omba::native::testing {
namespace {

TEST(ControlEndpointTest, APythonClientDrivesTheHost) {
    testkit::PythonProcess client({std::string(OMBA_SOURCE_DIR) + "/native/tests/control_client.py", OMBA_NATIVE_HOST});
    ASSERT_TRUE(client.wait_for_output("ok\n", std::chrono::seconds(240))) << client.out();
    EXPECT_EQ(client.wait_exit(std::chrono::seconds(60)), 0);
}

TEST(ControlEndpointTest, OnlyInTestMode) {
    testkit::Process plain({OMBA_NATIVE_HOST});
    EXPECT_EQ(plain.wait_exit(std::chrono::seconds(60)), 2);
    EXPECT_NE(plain.err().find("only in test mode"), std::string::npos) << plain.err();
    testkit::Process help({OMBA_NATIVE_HOST, "--help"});
    EXPECT_EQ(help.wait_exit(std::chrono::seconds(60)), 0);
    EXPECT_NE(help.out().find("usage: omba-native-host --test-mode"), std::string::npos);
}

} // namespace
} // namespace omba::native::testing
