#include "davidudu/common/log.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace omba::davidudu {

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

std::string log_line(std::string_view message) {
    std::string line = utc_timestamp();
    line += " omba-davidudu: ";
    line += message;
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
            return;
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace omba::davidudu
