// The full-screen shield: a process of the Davidudu's own executable started in
// the person's session, known by the pid it writes to "shield.pid".

#include <charconv>
#include <csignal>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/text/white_space.h"
#include "davidudu/platform/mac_platform.h"
#include "runner/tool_paths.h"

namespace omba::platform {

namespace fs = std::filesystem;

namespace {

/// How long a started shield counts as alive before it has written its pid.
constexpr int64_t kShieldStartGraceMs = 5000;
/// Slack between the process clock and the file clock when comparing a
/// shield's start with its pid file's time.
constexpr int64_t kClockSlackMs = 1000;

/// The pid file as a signed 32-bit number (an optional sign accepted).
std::optional<int32_t> read_pid_file(const fs::path& file) {
    auto text = io::read_file(file, 64);
    if (!text)
        return std::nullopt;
    std::string_view digits = text::trim(*text);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    int32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return pid;
}

std::optional<int64_t> modified_wall_ms(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

} // namespace

std::optional<pid_t> MacPlatform::verified_shield_pid(const fs::path& pid_file, pid_t pid) const {
    // A pid is only a number: the shield may be gone and its pid reused. Only a
    // process running our own executable that started before the file was
    // written can be the shield that wrote it; pid 1 and below never are.
    if (pid <= 1)
        return std::nullopt;
    auto own = m_os->executable_path();
    auto info = m_os->process_info(pid);
    auto written = modified_wall_ms(pid_file);
    if (!own || !info || !written)
        return std::nullopt;
    std::error_code error;
    if (info->executable != *own && !fs::equivalent(info->executable, *own, error))
        return std::nullopt;
    if (info->started_wall_ms > *written + kClockSlackMs)
        return std::nullopt;
    return pid;
}

Status MacPlatform::show_shield(const ConsoleUser& user, const std::string& message) {
    (void)hide_shield();
    auto executable = m_os->executable_path();
    if (!executable)
        return Error(executable.error().message);
    std::vector<std::string> args{
        "asuser",    std::to_string(user.uid),         executable->string(), "shield", "--text", message,
        "--pidfile", state_file("shield.pid").string()};
    m_shield_started_ms = m_os->monotonic_ms();
    if (m_runner.is_dry_run()) {
        OMBA_TRY(m_runner.run(runner::tool::launchctl, std::move(args)));
        return ok();
    }
    auto child = m_os->start(m_runner.tools().resolve(runner::tool::launchctl), args, runner::Output::Null,
                             runner::Session::Same);
    if (!child)
        return Error(fmt::format("launchctl asuser: {}", child.error().message));
    m_shield_child = std::move(child).value();
    return ok();
}

Status MacPlatform::hide_shield() {
    const fs::path pid_file = state_file("shield.pid");
    if (auto pid = read_pid_file(pid_file)) {
        if (!m_runner.is_dry_run()) {
            if (auto shield = verified_shield_pid(pid_file, *pid))
                m_os->send_signal(*shield, SIGTERM);
            else if (*pid > 1)
                m_runner.log(fmt::format("shield.pid names process {}, which is not our shield; left alone", *pid));
        }
    }
    std::error_code ignored;
    fs::remove(pid_file, ignored);

    if (m_shield_child) {
        runner::Child child = std::move(*m_shield_child);
        m_shield_child.reset();
        if (!child.try_wait())
            child.kill(SIGKILL);
        child.wait();
    }
    m_shield_started_ms.reset();
    return ok();
}

bool MacPlatform::shield_alive(const ConsoleUser&) {
    if (!m_shield_started_ms)
        return false;
    if (m_runner.is_dry_run())
        return true;
    const fs::path pid_file = state_file("shield.pid");
    if (auto pid = read_pid_file(pid_file)) {
        auto shield = verified_shield_pid(pid_file, *pid);
        return shield && m_os->send_signal(*shield, 0);
    }
    const int64_t elapsed = std::max<int64_t>(0, m_os->monotonic_ms() - *m_shield_started_ms);
    return elapsed < kShieldStartGraceMs;
}

} // namespace omba::platform
