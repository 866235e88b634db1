// The development omba-app in its own process, driven by curl and by a
// Python client, as the page and a person's tools reach it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/app_output.h"
#include "base/testing/python_process.h"

namespace omba::shell {
namespace {

using testkit::Process;

constexpr auto kBound = std::chrono::minutes(4);

/// One running omba-app on a fresh folder, with the address and token it printed.
class App {
public:
    App() : m_folder(make_folder()), m_process({OMBA_APP, "--dev", "--dir", (m_folder / "duvire").string()}) {
        testing::BridgeAddress address = testing::wait_for_bridge(m_process, kBound);
        m_origin = std::move(address.origin);
        m_token = std::move(address.token);
    }
    ~App() {
        if (m_process.signal(SIGINT))
            (void)m_process.wait_exit(kBound);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    const std::string& origin() const { return m_origin; }
    const std::string& token() const { return m_token; }
    std::string host() const { return m_origin.substr(std::string("http://").size()); }
    Process& process() { return m_process; }

private:
    static std::filesystem::path make_folder() {
        char pattern[] = "/tmp/omba-app-XXXXXX";
        return mkdtemp(pattern) ? std::filesystem::path(pattern) : std::filesystem::path();
    }

    std::filesystem::path m_folder;
    Process m_process;
    std::string m_origin;
    std::string m_token;
};

struct Curled {
    std::string status;
    std::string body;
};

/// curl's answer: the status code on the last line, the body before it.
Curled curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-s", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process run(argv);
    (void)run.wait_exit(kBound);
    const std::string& out = run.out();
    const size_t cut = out.rfind('\n');
    if (cut == std::string::npos)
        return {out, ""};
    return {out.substr(cut + 1), out.substr(0, cut)};
}

class AppProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(app.token().empty()) << app.process().out() << app.process().err(); }

    std::string invoke(const std::string& name) const { return app.origin() + "/bridge/invoke/" + name; }
    std::string token_header() const { return "X-Omba-Token: " + app.token(); }

    App app;
};

TEST_F(AppProcess, TheControlEndpointRunsOnlyInTestMode) {
    EXPECT_EQ(app.process().out().find("omba-app: control "), std::string::npos) << app.process().out();
    EXPECT_NE(app.process().out().find("omba-app: page " + app.origin() + "/#token=" + app.token()), std::string::npos)
        << "the page's address carries the token in its fragment";
}

TEST_F(AppProcess, RefusesRequestsWithoutTheTokenOrFromElsewhere) {
    struct Row {
        const char* desc;
        std::vector<std::string> args;
        std::string status;
    };
    const std::string wrong(app.token().size(), '0');
    const Row rows[] = {
        {"no token", {"-X", "POST", "-d", "{}", invoke("app_platform")}, "401"},
        {"a wrong token", {"-X", "POST", "-H", "X-Omba-Token: " + wrong, "-d", "{}", invoke("app_platform")}, "401"},
        {"the right token in the query of a call",
         {"-X", "POST", "-d", "{}", invoke("app_platform") + "?token=" + app.token()},
         "401"},
        {"a foreign Host",
         {"-X", "POST", "-H", token_header(), "-H", "Host: omba.example", "-d", "{}", invoke("app_platform")},
         "403"},
        {"a foreign Origin",
         {"-X", "POST", "-H", token_header(), "-H", "Origin: https://omba.example", "-d", "{}", invoke("app_platform")},
         "403"},
        {"the event stream without the token", {"--max-time", "60", app.origin() + "/bridge/events"}, "401"},
        {"the page's own origin",
         {"-X", "POST", "-H", token_header(), "-H", "Origin: " + app.origin(), "-d", "{}", invoke("app_platform")},
         "200"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(curl(row.args).status, row.status) << row.desc;
}

TEST_F(AppProcess, AnswersCallsAndBadInputWithTheBridgesTexts) {
    struct Row {
        const char* desc;
        std::vector<std::string> args;
        std::string status;
        std::string body;
    };
    // An argument may not be that long, so the big body comes from a file.
    const std::filesystem::path big = std::filesystem::temp_directory_path() / ("omba-big-" + app.token().substr(0, 8));
    {
        std::ofstream out(big);
        out << "{\"x\":\"" << std::string(2 * 1024 * 1024, ' ') << "\"}";
    }
    const Row rows[] = {
        {"a call", {"-d", "{}", invoke("app_platform")}, "200", R"({"ok":true,"result":"macos"})"},
        {"a refusal answered as a value",
         {"-d", R"({"rung":256})", invoke("engine_override_rung")},
         "200",
         R"({"error":"invalid args `rung` for command `engine_override_rung`: invalid value: integer `256`, expected u8","ok":false})"},
        {"a name no command has",
         {"-d", "{}", invoke("Monitor_status")},
         "200",
         R"({"error":"Command Monitor_status not found","ok":false})"},
        {"bytes",
         {"-H", "Content-Type: application/octet-stream", "--data-binary", "\x01\x02", invoke("engine_override_rung")},
         "200",
         R"({"error":"invalid args `rung` for command `engine_override_rung`: command engine_override_rung expected a value for key rung but the IPC call used a bytes payload","ok":false})"},
        {"malformed",
         {"-d", "{\"rung\":", invoke("engine_override_rung")},
         "400",
         R"({"error":"malformed arguments: EOF while parsing a value at line 1 column 8"})"},
        {"oversized", {"--data-binary", "@" + big.string(), invoke("app_platform")}, "413", ""},
        {"still serving", {"-d", "{}", invoke("mirel_available")}, "200", R"({"ok":true,"result":true})"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"-X", "POST", "-H", token_header()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Curled answer = curl(args);
        EXPECT_EQ(answer.status, row.status) << row.desc;
        if (row.status != "413") {
            EXPECT_EQ(answer.body, row.body) << row.desc;
        }
    }
    std::filesystem::remove(big);
}

TEST_F(AppProcess, ManyConcurrentCallsOfOneCommandAreEachAnsweredOnce) {
    constexpr int kCalls = 64;
    std::vector<std::string> args = {"-s", "-Z", "--parallel-max", "64"};
    for (int i = 0; i < kCalls; ++i) {
        args.insert(args.end(), {"-H", token_header(), "-X", "POST", "-d", "{}", invoke("monitor_status")});
        if (i + 1 < kCalls)
            args.push_back("--next");
    }
    args.insert(args.begin(), "curl");
    Process run(args);
    ASSERT_EQ(run.wait_exit(kBound), 0);
    const std::string& out = run.out();
    size_t answers = 0;
    for (size_t at = out.find("{\"ok\":true,\"result\":{"); at != std::string::npos;
         at = out.find("{\"ok\":true,\"result\":{", at + 1))
        ++answers;
    EXPECT_EQ(answers, static_cast<size_t>(kCalls)) << out.substr(0, 2000);
}

TEST(AppPage, AJudgedPageReachesTheEventStreamAndTheOverlay) {
    testkit::PythonProcess client({std::string(OMBA_SOURCE_DIR) + "/app/shell/tests/bridge_client.py", OMBA_APP});
    EXPECT_EQ(client.wait_exit(kBound), 0) << client.out();
    EXPECT_EQ(client.out(), "ok\n");
}

TEST(AppArguments, HelpStartsNothingAndARunNeedsDevAndAFolder) {
    Process help({OMBA_APP, "--help"});
    EXPECT_EQ(help.wait_exit(kBound), 0);
    EXPECT_NE(help.out().find("usage: omba-app [--dev --dir DIR]"), std::string::npos) << help.out();
    Process bare({OMBA_APP, "--dir", "/tmp/omba-never-made"});
    EXPECT_EQ(bare.wait_exit(kBound), 2) << "no run without --dev";
    EXPECT_FALSE(std::filesystem::exists("/tmp/omba-never-made"));
}

} // namespace
} // namespace omba::shell
