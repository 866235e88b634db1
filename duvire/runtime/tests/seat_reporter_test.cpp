#include "duvire/runtime/seat_reporter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "duvire/runtime/tests/duvire_fixture.h"
#include "household/tests/household_server.h"

namespace omba::runtime {
namespace {

using household::testing::wait_until;

constexpr const char* kToken = "tok-SECRET-9f3a";

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

engine::SharedCapture frame(uint32_t width, uint32_t height) {
    auto capture = std::make_shared<engine::RawCapture>();
    capture->width = width;
    capture->height = height;
    capture->pixels.assign(size_t{width} * height * 4, 0x80);
    return capture;
}

// A Duvire paired with the household stand-in whose reports go through the
// seat, as the program installs them; the monitor hands its reports to the
// Duvire's own report methods, which these tests call.
class DuvireSeatReports : public testing::DuvireFixture {
protected:
    void SetUp() override { server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})")); }
    std::shared_ptr<Duvire> open_paired(config::DataCollection collection, bool published = true) {
        write_settings([&](config::DuvireConfig& c) {
            c.intention = "Write the report";
            c.seat = config::SeatConfig{server.url(), "seat-1", kToken, "Garden"};
            c.data_collection = collection;
        });
        DuvireOptions o = options();
        o.seat.calls.allow_loopback_http = true;
        o.reporter = std::make_shared<SeatReports>(
            [this, published]() -> std::shared_ptr<Duvire> { return published ? located.lock() : nullptr; });
        auto duvire = std::make_shared<Duvire>(m_folder / "duvire", o);
        located = duvire;
        return duvire;
    }
    std::vector<std::string> functions() {
        std::vector<std::string> out;
        for (const household::testing::SeenCall& call : server.calls())
            out.push_back(call.path.empty() ? "upload" : call.path); // an upload names no function
        return out;
    }
    static std::vector<std::string> timeline_texts(Duvire& duvire) {
        return duvire
            .with_engine([](DuvireEngine& e) {
                std::vector<std::string> texts;
                for (const engine::TimelineEntry& entry : e.state().timeline)
                    texts.push_back(entry.text);
                return texts;
            })
            .value_or(std::vector<std::string>{});
    }

    household::testing::HouseholdServer server;
    std::weak_ptr<Duvire> located;
};

TEST_F(DuvireSeatReports, TamperIsNotedAndReachesTheHousehold) {
    std::shared_ptr<Duvire> duvire = open_paired(config::DataCollection::Interventions);
    ASSERT_TRUE(duvire->engine_armed());
    duvire->report_tamper({protect::TamperEvent{protect::TamperKind::DnsChanged, 7, "resolver replaced", false}});
    const std::vector<std::string> texts = timeline_texts(*duvire);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Tamper: dns_changed");
    ASSERT_TRUE(wait_until([&] { return server.events().size() == 1; }));
    const json::Array events = server.events();
    EXPECT_EQ(events[0].find("kind")->as_string(), "dns_changed");
    EXPECT_EQ(events[0].find("detail")->as_string(), "resolver replaced");
    EXPECT_EQ(functions(), std::vector<std::string>{"seats:reportTamper"});
}

TEST_F(DuvireSeatReports, IncidentsAndTimelineWithScreenshotsReachTheHousehold) {
    std::shared_ptr<Duvire> duvire = open_paired(config::DataCollection::Screenshots);
    duvire->report_incident("Cover: back to the report", 2, 1700000000000);
    ASSERT_TRUE(wait_until([&] { return server.calls().size() == 1; }));
    const json::Value incident = server.calls()[0].args;
    EXPECT_EQ(incident.find("summary")->as_string(), "Cover: back to the report");
    EXPECT_EQ(incident.find("level")->as_unsigned(), 2u);

    duvire->report_timeline(
        9, {engine::TimelineEntry{4, 1700000000000, engine::TimelineKind::Judge, engine::JudgeAction::Cover, "feeds"}},
        monitor::TimelineShots{4, {frame(16, 8)}});
    ASSERT_TRUE(wait_until([&] { return server.calls().size() == 5; }));
    EXPECT_EQ(functions(), (std::vector<std::string>{"seats:reportIncident", "timeline:report", "timeline:uploadUrl",
                                                     "upload", "timeline:attachScreenshots"}));
    const json::Value report = server.calls()[1].args;
    EXPECT_EQ(report.find("session")->as_string(), std::to_string(seat::process_epoch_ms()) + "-9");
    EXPECT_EQ(server.calls()[4].args.find("seq")->as_unsigned(), 4u);
}

TEST_F(DuvireSeatReports, AFailedReportIsRecordedInTheSeatStatus) {
    server.setup(parsed(R"({"modes":{"seats:reportIncident":"http500"}})"));
    std::shared_ptr<Duvire> duvire = open_paired(config::DataCollection::Interventions);
    duvire->report_incident("Lock", 3, 1);
    ASSERT_TRUE(wait_until([&] { return duvire->seat_link().status().last_error.has_value(); }));
    EXPECT_EQ(duvire->seat_link().status().last_error, "incident report: HTTP 500: internal trouble");
}

// Before the Duvire is published there is no seat to report through: nothing
// is sent and nothing is noted.
TEST_F(DuvireSeatReports, NothingGoesOutBeforeTheDuvireIsPublished) {
    std::shared_ptr<Duvire> duvire = open_paired(config::DataCollection::Screenshots, false);
    const std::vector<std::string> before = timeline_texts(*duvire);
    duvire->report_tamper({protect::TamperEvent{protect::TamperKind::Other, 1, "", false}});
    duvire->report_incident("Nudge", 1, 1);
    // Those two were decided before they returned; a report through the
    // published Duvire afterwards is then the only call.
    std::shared_ptr<SeatReports> published = std::make_shared<SeatReports>([&] { return duvire; });
    published->incident("marker", 1, 2);
    ASSERT_TRUE(wait_until([&] { return !server.calls().empty(); }));
    EXPECT_EQ(functions(), std::vector<std::string>{"seats:reportIncident"});
    EXPECT_EQ(server.calls()[0].args.find("summary")->as_string(), "marker");
    EXPECT_EQ(timeline_texts(*duvire), before);
}

} // namespace
} // namespace omba::runtime
