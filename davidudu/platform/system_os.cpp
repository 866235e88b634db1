#include "davidudu/platform/os.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <pwd.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text/utf8.h"

namespace omba::platform {

namespace {

int64_t clock_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& link) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(link, error);
    if (error)
        return std::nullopt;
    return target;
}

} // namespace

std::optional<uint32_t> SystemOs::console_owner() const {
    struct stat info {};
    if (::stat(m_console.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<uint32_t>(info.st_uid);
}

std::optional<std::string> SystemOs::user_name(uint32_t uid) const {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_name == nullptr)
        return std::nullopt;
    return text::to_valid_utf8(found->pw_name);
}

Result<std::filesystem::path> SystemOs::executable_path() const {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error(error.message() + " (os error " + std::to_string(error.value()) + ")");
    return path;
}

std::optional<ProcessInfo> SystemOs::process_info(pid_t pid) const {
    if (pid <= 0)
        return std::nullopt;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    auto executable = read_link(proc / "exe");
    if (!executable)
        return std::nullopt;
    std::ifstream stat_file(proc / "stat");
    std::string line;
    if (!std::getline(stat_file, line))
        return std::nullopt;
    // The command name in parentheses may hold anything; the fields follow its last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return std::nullopt;
    long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0)
        return std::nullopt;
    const int64_t started_boot_ms = std::stoll(field) * 1000 / ticks_per_second;
    ProcessInfo info;
    info.executable = *executable;
    info.started_wall_ms = wall_ms() - (clock_ms(CLOCK_BOOTTIME) - started_boot_ms);
    return info;
}

bool SystemOs::send_signal(pid_t pid, int signal) {
    return ::kill(pid, signal) == 0;
}

bool SystemOs::is_immutable(const std::filesystem::path& path) const {
    // This system's counterpart of the immutable file flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    ::close(fd);
    return immutable;
}

std::optional<int64_t> SystemOs::safe_boot_value() const {
    // This system has no safe-boot switch to read.
    return std::nullopt;
}

Result<runner::Child> SystemOs::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      runner::Output output, runner::Session session) {
    return runner::start_process(program, args, output, session);
}

int64_t SystemOs::monotonic_ms() const {
    return clock_ms(CLOCK_MONOTONIC);
}

int64_t SystemOs::wall_ms() const {
    return clock_ms(CLOCK_REALTIME);
}

} // namespace omba::platform
