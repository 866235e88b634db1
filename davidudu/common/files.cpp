#include "davidudu/common/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/json.h"
#include "davidudu/common/paths.h"
#include "davidudu/common/system_error.h"

namespace omba::davidudu {

namespace fs = std::filesystem;

fs::path temporary_for(const fs::path& target) {
    fs::path temporary = target;
    temporary.replace_extension("tmp");
    return temporary;
}

namespace {

Error failed(const fs::path& file, int error) {
    return Error(path_text(file) + ": " + system_error_text(error));
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

} // namespace

Status write_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return failed(parent, ec.value());
    }
    const fs::path temporary = temporary_for(target);
    // A leftover of a crashed write is removed, never written through.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return failed(temporary, errno);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed(temporary, errno);
    Status written = ::fchmod(fd, 0600) == 0 ? write_all(fd, bytes) : failed(temporary, errno);
    if (written.ok()) {
        while (::fsync(fd) != 0 && errno == EINTR) {
        }
    }
    ::close(fd);
    if (!written.ok())
        return written;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return failed(target, errno);
    return ok();
}

Status write_json_file(const fs::path& target, const std::vector<std::string>& texts) {
    return write_atomic(target, json::to_text(texts, json::Layout::Pretty));
}

} // namespace omba::davidudu
