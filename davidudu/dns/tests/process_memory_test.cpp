#include "davidudu/dns/process_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "davidudu/dns/tests/peers.h"

namespace omba::dns {
namespace {

using namespace testing;

int arenas_with(const std::string& mode) {
    CommandResult probe = run_command({OMBA_ARENA_PROBE, mode}, 60000);
    EXPECT_EQ(probe.exit_code, 0) << mode << ": " << probe.out;
    return probe.exit_code == 0 ? std::stoi(probe.out) : -1;
}

TEST(ProcessMemory, ThreadsShareTheCappedArenas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the one whose arenas are capped";
#endif
    // Without the cap the probe's 32 allocating threads spread over many
    // more arenas than the cap allows, so the probe can tell the two apart.
    EXPECT_GT(arenas_with("unlimited"), kMallocArenas);
    const int limited = arenas_with("limited");
    EXPECT_GE(limited, 1);
    EXPECT_LE(limited, kMallocArenas);
}

} // namespace
} // namespace omba::dns
