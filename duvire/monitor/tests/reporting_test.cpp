// What a pass hands outward: the sensing payload, the verdict event, the
// household reports and the preview frame.

#include <cstdio>
#include <fstream>

#include "base/crypto/crypto.h"
#include "base/io/files.h"
#include "duvire/monitor/tests/rig.h"

namespace omba::monitor::testing {
namespace {

std::string golden(const std::string& name) {
    return must(io::read_file(std::string(OMBA_SOURCE_DIR) + "/duvire/monitor/tests/golden/" + name, 1 << 20));
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

class Reporting : public MonitorRig {
protected:
    void pass_at(int64_t offset, std::vector<platform::Frame> frames = {frame_of(0, 64, 40, 120)}) {
        clock.set(kStart + offset);
        show(focus_on("Mail", "https://mail.example.org/inbox"), read_of({"Quarterly report", "Revenue grew"}),
             std::move(frames));
        tick();
    }
};

TEST_F(Reporting, TheSensingPayloadEqualsTheGoldenText) {
    open([](config::DuvireConfig& c) {
        c.capture_keystrokes = true;
        c.sites.enabled = false;
    });
    script->push_typed(std::string("  draft the summary "));
    pass_at(0);
    ASSERT_EQ(sink->signals().size(), 1u);
    EXPECT_EQ(json::write_compact(sink->signals()[0]), trimmed(golden("signal_payload.json")));
    EXPECT_EQ(status().last_signal_ms, kStart);
    EXPECT_EQ(status().frames_attached, 1u);
}

TEST_F(Reporting, TheVerdictEventEqualsTheGoldenText) {
    open_image_mode();
    answer(engine::JudgeAction::Cover, 1, "This is not the report.");
    pass_at(0);
    ASSERT_FALSE(sink->events().empty());
    EXPECT_EQ(json::write_compact(sink->events().back()), trimmed(golden("verdict_event.json")));
}

TEST_F(Reporting, ARungZeroVerdictSendsItsEventAndTimelineButNoIncident) {
    open_image_mode();
    answer(engine::JudgeAction::None, 1);
    pass_at(0);
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_TRUE(sink->events()[0].find("shown")->is_null());
    EXPECT_TRUE(reporter->incidents.empty());
    for (const TimelineReport& report : reporter->timelines)
        EXPECT_FALSE(report.shots.has_value()) << "no screenshots below rung 1";
}

TEST_F(Reporting, AStaticPassSendsNoSensingPayload) {
    open_image_mode();
    answer(engine::JudgeAction::None, 5);
    pass_at(0);
    ASSERT_EQ(sink->signals().size(), 1u);
    pass_at(1000);
    EXPECT_EQ(sink->signals().size(), 1u) << "nothing changed: the static step";
}

TEST_F(Reporting, ThePreviewIsAtMost640PixelsWideAndDecodes) {
    open();
    shared->preview_enabled.store(true);
    pass_at(0, {frame_of(0, 1280, 800, 90), frame_of(1, 320, 200, 30)});
    std::optional<json::Value> preview = *shared->preview.lock();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->find("at_ms")->as_unsigned(), uint64_t(kStart));
    EXPECT_EQ(preview->find("state")->as_string(), "attached");
    const std::string data = preview->find("jpeg")->as_string();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(data.starts_with(prefix));
    const crypto::Bytes jpeg = must(crypto::from_base64(std::string_view(data).substr(prefix.size())));
    const std::filesystem::path file = folder / "preview.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    // djpeg (libjpeg-turbo) writes a PNM whose header gives the size.
    const std::string command = "/usr/bin/djpeg -pnm '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char magic[3] = {};
    unsigned width = 0;
    unsigned height = 0;
    const int read = std::fscanf(pipe, "%2s %u %u", magic, &width, &height);
    ::pclose(pipe);
    ASSERT_EQ(read, 3);
    EXPECT_EQ(std::string(magic), "P6");
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 400u);

    // A pass that takes no screenshots leaves the frame; switched off, none is stored.
    pass_at(500, {});
    EXPECT_EQ((*shared->preview.lock())->find("at_ms")->as_unsigned(), uint64_t(kStart));
    shared->preview_enabled.store(false);
    *shared->preview.lock() = std::nullopt;
    pass_at(6000, {frame_of(0, 1280, 800, 200)});
    EXPECT_FALSE(shared->preview.lock()->has_value());
}

} // namespace
} // namespace omba::monitor::testing
