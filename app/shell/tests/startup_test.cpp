#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/shell/startup.h"
#include "base/thread/thread.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::shell {
namespace {

namespace sim = native::sim;

TEST(DuvireFolder, IsTheApplicationConfigurationFolderUnderHome) {
    struct Row {
        const char* desc;
        std::optional<std::filesystem::path> dir;
        const char* home;
        std::string want; // empty: the error
    };
    const Row rows[] = {
        {"under HOME", std::nullopt, "/Users/ana", "/Users/ana/Library/Application Support/com.omba.duvire"},
        {"a given folder wins", std::filesystem::path("/tmp/d"), "/Users/ana", "/tmp/d"},
        {"a given folder without HOME", std::filesystem::path("/tmp/d"), nullptr, "/tmp/d"},
        {"HOME unset", std::nullopt, nullptr, ""},
        {"HOME empty", std::nullopt, "", ""},
    };
    for (const Row& row : rows) {
        Result<std::filesystem::path> folder = duvire_folder(row.dir, row.home);
        if (row.want.empty()) {
            ASSERT_FALSE(folder.ok()) << row.desc;
            EXPECT_EQ(folder.error().message, "no HOME to place the Duvire folder") << row.desc;
        } else {
            ASSERT_TRUE(folder.ok()) << row.desc;
            EXPECT_EQ(folder->string(), row.want) << row.desc;
        }
    }
}

TEST(AttachLine, SaysExactlyWhatTheAttachFound) {
    struct Row {
        const char* desc;
        Result<davidudu_client::Attached> attached;
        std::string want;
    };
    const Row rows[] = {
        {"nothing installed", Error("no davidudu at /tmp/s (not installed)"),
         "omba: no davidudu at /tmp/s (not installed); the local gate stays"},
        {"answering", davidudu_client::Attached{"/tmp/s", nullptr, true},
         "omba: the davidudu answers at /tmp/s; the gate and the settings are its"},
        {"installed but silent", davidudu_client::Attached{"/tmp/s", nullptr, false},
         "omba: the davidudu is installed but not answering at /tmp/s; nothing loosens until it does"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(attach_line(row.attached), row.want) << row.desc;
}

TEST(PanicHook, AThreadThatThrowsUnderACoverGivesTheScreenBackBeforeItsReport) {
    sim::reset();
    omba_overlay_apply_lock("locked", 300);
    sim::sync_main();
    ASSERT_NE(sim::presentation_options(), 0u) << "the cover holds the screen";

    install_panic_hook();
    std::atomic<long> at_report{-1};
    std::string reported;
    Result<std::thread> failing = thread::spawn(
        "omba-failing", [] { throw std::runtime_error("boom"); },
        [&](const std::string& name, const std::string& what) {
            at_report = static_cast<long>(sim::presentation_options());
            reported = name + ": " + what;
        });
    ASSERT_TRUE(failing.ok());
    failing->join();
    EXPECT_EQ(at_report.load(), 0) << "released before the report";
    EXPECT_EQ(reported, "omba-failing: boom");
    EXPECT_EQ(omba_overlay_mode(), 2) << "the windows stay; only the presentation options are given back";

    // The process runs on: another named thread still starts and finishes.
    std::atomic<bool> ran{false};
    Result<std::thread> next = thread::spawn("omba-after", [&] { ran = true; });
    ASSERT_TRUE(next.ok());
    next->join();
    EXPECT_TRUE(ran.load());
    thread::set_escape_prelude(nullptr);
    sim::advance_uptime(200000);
    omba_overlay_release();
    sim::sync_main();
}

} // namespace
} // namespace omba::shell

namespace omba::shell {
namespace {

TEST(PanicHookDeathTest, AnExceptionThatEndsTheProcessIsPrinted) {
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        "omba: panicked: boom");
}

} // namespace
} // namespace omba::shell
