#include "platform_fixture.h"

#include <fstream>
#include <stdlib.h>
#include <thread>

#include "base/io/files.h"
#include "base/json/json.h"

namespace omba::platform::testing {

namespace fs = std::filesystem;

namespace {

const char* const kFakeTools[] = {"networksetup", "pfctl",    "scutil",  "route",   "ipconfig", "launchctl",
                                  "dscacheutil",  "killall",  "chflags", "bash",    "dscl",     "dseditgroup",
                                  "sysadminctl",  "security", "chmod",   "csrutil", "defaults", "fdesetup"};

} // namespace

Result<fs::path> TestOs::executable_path() const {
    return fs::path(OMBA_FAKE_SHIELD);
}

bool TestOs::send_signal(pid_t pid, int signal) {
    signals.emplace_back(pid, signal);
    return SystemOs::send_signal(pid, signal);
}

bool TestOs::is_immutable(const fs::path& path) const {
    auto text = io::read_file(fake_state / "state.json", 1 << 20);
    if (!text)
        return false;
    auto state = json::parse(*text);
    if (!state)
        return false;
    const json::Value* flags = state->find("flags");
    const json::Value* flag = flags != nullptr ? flags->find(path.string()) : nullptr;
    return flag != nullptr && flag->is_string() && flag->as_string() == "schg";
}

void PlatformTest::SetUp() {
    char pattern[] = "/tmp/omba-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_bin = m_dir / "bin";
    m_fake_state = m_dir / "state";
    fs::create_directories(m_bin);
    fs::create_directories(m_fake_state);
    for (const char* tool : kFakeTools)
        fs::create_symlink(fs::path(OMBA_PLATFORM_FAKES) / "fake_tool.py", m_bin / tool);

    const fs::path root = m_dir / "root";
    m_paths = davidudu::Paths::make(root.string(), true);
    fs::create_directories(m_paths.state_dir);

    fs::path console = m_dir / "console";
    std::ofstream(console) << "";
    m_os = std::make_shared<TestOs>(console);
    m_os->fake_state = m_fake_state;
}

void PlatformTest::TearDown() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

void PlatformTest::set_state(const std::string& json_text) {
    ASSERT_TRUE(io::write_atomic(m_fake_state / "state.json", json_text).ok());
}

json::Value PlatformTest::state() const {
    auto text = io::read_file(m_fake_state / "state.json", 1 << 20);
    if (!text)
        return {};
    return must(json::parse(*text));
}

void PlatformTest::set_faults(const std::string& json_text) {
    ASSERT_TRUE(io::write_atomic(m_fake_state / "faults.json", json_text).ok());
}

std::vector<Call> PlatformTest::calls() const {
    std::vector<Call> result;
    std::ifstream log(m_fake_state / "calls.log");
    std::string line;
    while (std::getline(log, line)) {
        json::Value value = must(json::parse(line));
        Call call;
        call.tool = value.find("tool")->as_string();
        for (const auto& arg : value.find("args")->as_array())
            call.args.push_back(arg.as_string());
        call.stdin_text = value.find("stdin")->as_string();
        result.push_back(std::move(call));
    }
    return result;
}

void PlatformTest::clear_calls() {
    std::error_code ignored;
    fs::remove(m_fake_state / "calls.log", ignored);
}

bool PlatformTest::wait_for_call(const std::string& tool) const {
    for (int i = 0; i < 2000; ++i) {
        for (const auto& call : calls())
            if (call.tool == tool)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

runner::Runner PlatformTest::make_runner(bool dry_run) {
    runner::RunnerOptions options;
    options.tools = runner::ToolPaths::in_folder(m_bin);
    options.log = [this](std::string_view line) { m_log.emplace_back(line); };
    options.timeout = std::chrono::seconds(10);
    return dry_run ? runner::Runner::dry_run(options) : runner::Runner::real(options);
}

std::unique_ptr<MacPlatform> PlatformTest::make_platform(bool dry_run) {
    return std::make_unique<MacPlatform>(m_paths, make_runner(dry_run), m_os);
}

std::vector<std::string> call_lines(const std::vector<Call>& calls) {
    std::vector<std::string> lines;
    for (const auto& call : calls) {
        std::string line = call.tool;
        for (const auto& arg : call.args)
            line += " " + arg;
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace omba::platform::testing
