#include "davidudu/common/log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace omba::davidudu {

namespace {

constexpr int64_t kRefusalWindowMs = 1000;

std::mutex g_rotation_mutex;
std::filesystem::path g_log_file; // guarded by g_rotation_mutex

void append_hex_escape(std::string& out, unsigned value, bool braces) {
    char text[16];
    const int n = braces ? std::snprintf(text, sizeof text, "\\u{%x}", value)
                         : std::snprintf(text, sizeof text, "\\x%02x", value);
    out.append(text, static_cast<size_t>(n));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            append_hex_escape(out, byte, false);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            append_hex_escape(out, static_cast<unsigned char>(text[i + 1]), true);
            ++i;
        } else if (byte == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            append_hex_escape(out, 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u, true);
            i += 2;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string log_line(std::string_view message) {
    std::string line = utc_timestamp();
    line += " omba-davidudu: ";
    line += escape_controls(message);
    return line;
}

void log(std::string_view message) {
    const std::string line = log_line(message) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> held(g_rotation_mutex);
    if (!g_log_file.empty())
        (void)rotate_log_if_past(g_log_file, kLogRotateBytes);
}

void set_log_file(std::filesystem::path file) {
    std::lock_guard<std::mutex> held(g_rotation_mutex);
    g_log_file = std::move(file);
}

bool rotate_log_if_past(const std::filesystem::path& file, off_t limit) {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode) || out.st_size <= limit)
        return false;
    struct stat named {};
    if (::lstat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !same_file(out, named))
        return false;
    const std::filesystem::path older = file.string() + ".1";
    if (::rename(file.c_str(), older.c_str()) != 0)
        return false;
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false; // the lines go on into the moved file
    (void)::fchown(fd, out.st_uid, out.st_gid);
    (void)::fchmod(fd, out.st_mode & 07777);
    struct stat err {};
    if (::fstat(STDERR_FILENO, &err) == 0 && same_file(err, out))
        (void)::dup2(fd, STDERR_FILENO);
    (void)::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    return true;
}

void RefusalLog::refused(std::string_view kind, std::string_view line, int64_t now_ms) {
    auto found = m_windows.find(kind);
    if (found != m_windows.end() && now_ms - found->second.start_ms < kRefusalWindowMs) {
        ++found->second.held;
        return;
    }
    flush(now_ms);
    m_sink(line);
    m_windows[std::string(kind)] = Window{now_ms, 0};
}

void RefusalLog::flush(int64_t now_ms) {
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        Window& window = it->second;
        if (now_ms - window.start_ms < kRefusalWindowMs) {
            ++it;
            continue;
        }
        if (window.held > 0)
            m_sink(it->first + ": " + std::to_string(window.held) + " more within a second, not logged one by one");
        it = m_windows.erase(it);
    }
}

std::optional<int64_t> RefusalLog::next_due_ms() const {
    std::optional<int64_t> due;
    for (const auto& [kind, window] : m_windows)
        if (window.held > 0 && (!due || window.start_ms + kRefusalWindowMs < *due))
            due = window.start_ms + kRefusalWindowMs;
    return due;
}

} // namespace omba::davidudu
