#include "duvire/seat/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/testing/process.h"
#include "duvire/config/tests/temp_folder.h"
#include "duvire/seat/tests/seat_fixture.h"

namespace omba::seat {
namespace {

using testing::kToken;
using testing::parsed;
using testing::SeatSync;

std::vector<protect::TamperEvent> tamper_events(size_t count) {
    std::vector<protect::TamperEvent> events;
    for (size_t i = 0; i < count; ++i)
        events.push_back(protect::TamperEvent{protect::TamperKind::ClockChanged, static_cast<int64_t>(i),
                                              "event " + std::to_string(i), false});
    return events;
}

engine::SharedCapture frame(uint32_t width, uint32_t height, size_t pixels_bytes) {
    auto capture = std::make_shared<engine::RawCapture>();
    capture->width = width;
    capture->height = height;
    capture->pixels.assign(pixels_bytes, 0x80);
    return capture;
}

engine::SharedCapture frame(uint32_t width, uint32_t height) {
    return frame(width, height, size_t{width} * height * 4);
}

std::vector<engine::TimelineEntry> entries() {
    return {engine::TimelineEntry{100, 4, engine::TimelineKind::Judge, engine::JudgeAction::Nudge, "feeds"}};
}

class SeatReports : public SeatSync {
protected:
    wire::SeatCredential seat() const { return wire::SeatCredential{server.url(), "seat-1", kToken}; }
    CallOptions options() const { return host->seat_options().calls; }
    /// The width and height djpeg reads from an uploaded file.
    static std::string decoded_size(const std::string& file) {
        testkit::Process djpeg({"/usr/bin/djpeg", "-pnm", file});
        EXPECT_EQ(djpeg.wait_exit(std::chrono::seconds(60)), 0) << djpeg.err();
        // "P6\n{width} {height}\n255\n..."
        const std::string& out = djpeg.out();
        const size_t first = out.find('\n'), second = out.find('\n', first + 1);
        return first == std::string::npos || second == std::string::npos ? ""
                                                                         : out.substr(first + 1, second - first - 1);
    }
};

TEST(SeatReportArgs, TamperObjects) {
    const protect::TamperEvent event{protect::TamperKind::OverlayDefeated, -5, std::string(400, 'd'), true};
    EXPECT_EQ(json::write_compact(tamper_arg(event)),
              R"({"atMs":-5,"detail":")" + std::string(300, 'd') + R"(","kind":"overlay_defeated","repaired":true})");
}

TEST(SeatReportArgs, TimelineEntries) {
    const struct {
        const char* desc;
        engine::JudgeAction action;
        engine::TimelineKind kind;
        uint64_t level;
        const char* word;
    } cases[] = {
        {"none", engine::JudgeAction::None, engine::TimelineKind::Host, 0, "host"},
        {"message", engine::JudgeAction::Message, engine::TimelineKind::Judge, 0, "judge"},
        {"nudge", engine::JudgeAction::Nudge, engine::TimelineKind::Rule, 1, "rule"},
        {"cover", engine::JudgeAction::Cover, engine::TimelineKind::Static, 2, "static"},
        {"lock", engine::JudgeAction::Lock, engine::TimelineKind::Override, 3, "override"},
        {"typed", engine::JudgeAction::None, engine::TimelineKind::Typed, 0, "typed"},
    };
    const auto repeated = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "é";
        return text;
    };
    for (const auto& c : cases) {
        const json::Value arg = timeline_arg(engine::TimelineEntry{7, 3, c.kind, c.action, repeated(600)});
        EXPECT_EQ(arg, parsed(R"({"action":)" + std::to_string(c.level) + R"(,"kind":")" + c.word +
                              R"(","seq":3,"text":")" + repeated(500) + R"(","timestamp":7})"))
            << c.desc;
    }
}

TEST(SeatReportArgs, OneEpochPerProcess) {
    const std::string first = session_text(1), second = session_text(2);
    EXPECT_EQ(first, std::to_string(process_epoch_ms()) + "-1");
    EXPECT_EQ(second, std::to_string(process_epoch_ms()) + "-2");
}

TEST_F(SeatReports, TamperInBatchesOfFifty) {
    ASSERT_TRUE(report_tamper(seat(), tamper_events(120), options()).ok());
    std::vector<size_t> sizes;
    for (const household::testing::SeenCall& call : server.calls())
        sizes.push_back(call.args.find("events")->as_array().size());
    EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
    EXPECT_EQ(server.events().size(), 120u);
    EXPECT_TRUE(report_tamper(seat(), {}, options()).ok());
    EXPECT_EQ(server.calls().size(), 3u) << "an empty list sends nothing";
}

TEST_F(SeatReports, AFailingBatchStopsTheReport) {
    pair();
    server.setup(parsed(R"({"script":{"seats:reportTamper":["ok","http500"]}})"));
    send_tamper(host->settings().load(), tamper_events(120), options(), host);
    ASSERT_TRUE(wait_until([&] { return host->link().status().last_error.has_value(); }));
    EXPECT_EQ(host->link().status().last_error, "tamper report: HTTP 500: internal trouble");
    EXPECT_EQ(server.calls().size(), 2u) << "the third batch is not sent";
    EXPECT_EQ(server.events().size(), 50u);
}

TEST_F(SeatReports, IncidentSummaryCut) {
    pair();
    send_incident(host->settings().load(), std::string(800, 's'), 2, 1234, options(), host);
    ASSERT_TRUE(wait_for_calls(1));
    const household::testing::SeenCall call = server.calls()[0];
    EXPECT_EQ(call.path, "seats:reportIncident");
    EXPECT_EQ(call.args, parsed(R"({"deviceToken":"tok-SECRET-9f3a","level":2,"seatId":"seat-1","summary":")" +
                                std::string(500, 's') + R"(","timestamp":1234})"));
}

TEST_F(SeatReports, DataCollectionModes) {
    const struct {
        const char* desc;
        config::DataCollection mode;
        bool paired;
        bool with_entries;
        bool report;
        bool screenshots;
    } cases[] = {
        {"interventions send nothing", config::DataCollection::Interventions, true, true, false, false},
        {"observations drop the screenshots", config::DataCollection::Observations, true, true, true, false},
        {"screenshots send both", config::DataCollection::Screenshots, true, true, true, true},
        {"screenshots without entries", config::DataCollection::Screenshots, true, false, true, true},
        {"observations without entries send nothing", config::DataCollection::Observations, true, false, false, false},
        {"unpaired sends nothing", config::DataCollection::Screenshots, false, true, false, false},
    };
    for (const auto& c : cases) {
        config::DuvireConfig settings = config::DuvireConfig::defaults();
        settings.data_collection = c.mode;
        if (c.paired)
            settings.seat = config::SeatConfig{server.url(), "seat-1", kToken, "G"};
        std::optional<TimelineReport> report =
            timeline_report(settings, 9, c.with_entries ? entries() : std::vector<engine::TimelineEntry>{},
                            Screenshots{4, {frame(8, 8)}});
        ASSERT_EQ(report.has_value(), c.report) << c.desc;
        if (!report)
            continue;
        EXPECT_EQ(report->screenshots.has_value(), c.screenshots) << c.desc;
        EXPECT_EQ(report->entries.size(), c.with_entries ? 1u : 0u) << c.desc;
        EXPECT_EQ(report->session, session_text(9)) << c.desc;
    }
}

TEST_F(SeatReports, ScreenshotsUploadedAndAttached) {
    config::testing::TempFolder uploads;
    server.setup(parsed(R"({"upload_dir":")" + uploads.path().string() + R"("})"));
    pair();
    // The middle frame's buffer is shorter than its sides say: it is skipped.
    const TimelineReport report{seat(), session_text(3), entries(),
                                Screenshots{4, {frame(1500, 10), frame(64, 64, 100), frame(300, 20)}}};
    run_timeline(report, options(), host.get());
    std::vector<std::string> seen, files;
    for (const household::testing::SeenCall& call : server.calls()) {
        seen.push_back(call.path.empty() ? "upload" : call.path);
        if (!call.file.empty())
            files.push_back(call.file);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"timeline:report", "timeline:uploadUrl", "upload", "timeline:uploadUrl",
                                              "upload", "timeline:attachScreenshots"}));
    const household::testing::SeenCall first = server.calls()[0];
    EXPECT_EQ(*first.args.find("session"), json::Value(session_text(3)));
    EXPECT_EQ(server.calls()[2].content_type, "image/jpeg");
    EXPECT_EQ(*server.calls().back().args.find("storageIds"), parsed(R"(["storage-1","storage-2"])"));
    EXPECT_EQ(*server.calls().back().args.find("seq"), json::Value(4u));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(decoded_size(files[0]), "1024 6") << "scaled to 1024 wide, the height in proportion";
    EXPECT_EQ(decoded_size(files[1]), "300 20");
    EXPECT_EQ(host->link().status().last_error, std::nullopt);
}

TEST_F(SeatReports, FailuresAbandonTheScreenshots) {
    const struct {
        const char* desc;
        const char* setup;
        std::vector<std::string> calls;
        std::optional<std::string> last_error;
    } cases[] = {
        {"a failed upload: nothing attached, nothing recorded",
         R"({"upload_script":["ok","http500"]})",
         {"timeline:report", "timeline:uploadUrl", "upload", "timeline:uploadUrl", "upload"},
         std::nullopt},
        {"a failed upload address",
         R"({"script":{"timeline:uploadUrl":["ok","http500"]}})",
         {"timeline:report", "timeline:uploadUrl", "upload", "timeline:uploadUrl"},
         "screenshot upload url: HTTP 500: internal trouble"},
        {"a failed report sends no screenshots",
         R"({"modes":{"timeline:report":"http500"}})",
         {"timeline:report"},
         "timeline sync: HTTP 500: internal trouble"},
        {"a failed attachment",
         R"({"modes":{"timeline:attachScreenshots":"http500"}})",
         {"timeline:report", "timeline:uploadUrl", "upload", "timeline:uploadUrl", "upload", "timeline:uploadUrl",
          "upload", "timeline:attachScreenshots"},
         "screenshot attach: HTTP 500: internal trouble"},
    };
    for (const auto& c : cases) {
        household::testing::HouseholdServer fresh;
        fresh.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})"));
        fresh.setup(parsed(c.setup));
        host = std::make_shared<testing::TestHost>();
        const TimelineReport report{wire::SeatCredential{fresh.url(), "seat-1", kToken}, session_text(1), entries(),
                                    Screenshots{2, {frame(16, 16), frame(16, 16), frame(16, 16)}}};
        run_timeline(report, options(), host.get());
        std::vector<std::string> seen;
        for (const household::testing::SeenCall& call : fresh.calls())
            seen.push_back(call.path.empty() ? "upload" : call.path);
        EXPECT_EQ(seen, c.calls) << c.desc;
        EXPECT_EQ(host->link().status().last_error, c.last_error) << c.desc;
    }
}

TEST_F(SeatReports, ARevokedReportDropsTheSeat) {
    pair();
    server.setup(parsed(R"({"modes":{"seats:reportIncident":"revoke"}})"));
    send_incident(host->settings().load(), "cover", 2, 1, options(), host);
    ASSERT_TRUE(wait_until([&] { return host->link().status().revoked_at_ms.has_value(); }));
    EXPECT_FALSE(host->settings().load().seat);
}

} // namespace
} // namespace omba::seat

namespace omba::seat {
namespace {

class SeatReporterTest : public testing::SeatSync {
protected:
    SeatReporter reporter(bool published) {
        std::shared_ptr<testing::TestHost> shared = host;
        return SeatReporter(
            std::shared_ptr<config::ConfigStore>(shared, &shared->settings()), host->seat_options(),
            [shared, published]() -> std::shared_ptr<SeatHost> { return published ? shared : nullptr; },
            [this](int64_t at, const std::string& text) { notes.push_back(std::to_string(at) + " " + text); });
    }

    std::vector<std::string> notes;
};

TEST_F(SeatReporterTest, TamperNotedEvenUnpaired) {
    SeatReporter unpaired = reporter(true);
    unpaired.tamper({protect::TamperEvent{protect::TamperKind::DnsChanged, 3, "", true},
                     protect::TamperEvent{protect::TamperKind::Other, 4, "", false}});
    const std::string now = std::to_string(host->clock().now_ms());
    EXPECT_EQ(notes, (std::vector<std::string>{now + " Tamper: dns_changed", now + " Tamper: other"}));
    unpaired.tamper({});
    EXPECT_EQ(notes.size(), 2u) << "an empty list notes nothing";
}

TEST_F(SeatReporterTest, FailuresRecordedThroughThePublishedDuvire) {
    pair();
    server.setup(parsed(R"({"modes":{"seats:reportIncident":"http500"}})"));
    reporter(false).incident("cover", 2, 1);
    reporter(true).incident("cover", 2, 2);
    ASSERT_TRUE(wait_until([&] { return host->link().status().last_error.has_value(); }));
    EXPECT_EQ(host->link().status().last_error, "incident report: HTTP 500: internal trouble");
    ASSERT_TRUE(wait_for_calls(2));
}

TEST_F(SeatReporterTest, TwoTimelineReportsShareTheEpoch) {
    pair();
    ASSERT_TRUE(host->settings()
                    .update([](config::DuvireConfig& s) {
                        s.data_collection = config::DataCollection::Observations;
                        return ok();
                    })
                    .ok());
    SeatReporter reports = reporter(true);
    reports.timeline(1, entries(), std::nullopt);
    reports.timeline(2, entries(), Screenshots{0, {frame(4, 4)}});
    ASSERT_TRUE(wait_for_calls(2));
    std::vector<std::string> sessions;
    for (const household::testing::SeenCall& call : server.calls()) {
        EXPECT_EQ(call.path, "timeline:report") << "observations send no screenshots";
        sessions.push_back(call.args.find("session")->as_string());
    }
    std::sort(sessions.begin(), sessions.end());
    const std::string epoch = std::to_string(process_epoch_ms());
    EXPECT_EQ(sessions, (std::vector<std::string>{epoch + "-1", epoch + "-2"}));
}

} // namespace
} // namespace omba::seat
