#include "app/tray/tray.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "duvire/runtime/duvire.h"

namespace omba::tray {
namespace {

/// Records what the tray asks of the shell.
class RecordingShell final : public TrayShell {
public:
    void show_main_window() override { record("show"); }
    void emit(std::string_view event, json::Value payload) override {
        record(std::string(event) + " " + (payload.is_string() ? payload.as_string() : "?"));
    }
    void exit(int code) override { record("exit " + std::to_string(code)); }
    void menu_changed() override {}
    std::vector<std::string> taken() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_calls, {});
    }

private:
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The process's own Duvire, opened on a fresh folder: the tray reads it the
// way the running program does. Only this test opens it.
TEST(RuntimeDuvire, TheTrayReadsAndQuitsTheProcessDuvire) {
    if (!runtime::Duvire::get()) {
        EXPECT_EQ(open_duvire(), nullptr) << "nothing before the start-up opens the Duvire";
    }
    char pattern[] = "/tmp/omba-tray-duvire-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    runtime::Duvire::initialize(folder / "duvire");
    ASSERT_NE(open_duvire(), nullptr);

    auto shell = std::make_shared<RecordingShell>();
    seat::ManualSeatClock clock;
    std::vector<std::thread> threads;
    TrayOptions options;
    options.clock = &clock;
    options.start_thread = [&](std::string name, std::function<void()> body) -> Status {
        threads.push_back(OMBA_TRY(thread::spawn(std::move(name), std::move(body))));
        return ok();
    };
    {
        std::shared_ptr<Tray> tray = Tray::create(shell, std::move(options));
        tray->install();
        const TrayMenu menu = tray->menu();
        EXPECT_EQ(menu.find(item::status)->text, "Setup not finished");
        EXPECT_EQ(menu.find(item::judge)->text, "Judge: decision model not set up");
        EXPECT_EQ(menu.find(item::garden)->text, "Not connected to a household");
        EXPECT_FALSE(menu.find(item::pause15)->enabled);
        EXPECT_FALSE(menu.find(item::resume)->enabled);
        EXPECT_FALSE(menu.find(item::sync)->enabled);
        EXPECT_TRUE(menu.find(item::quit)->enabled);

        // No password and no Davidudu: nothing stands between the person and quitting.
        tray->handle_menu_event(item::quit);
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(shell->taken(), std::vector<std::string>{"exit 0"});
        clock.close();
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace omba::tray
