#include "base/io/files.h"

#include "base/io/fd.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace omba::io {

namespace fs = std::filesystem;

namespace {

// The system's own text, with nothing added: the caller that reports the
// failure knows which file it was about and says so.
Error system_error(int error) {
    const IoError kind = error == ENOENT ? IoError::NotFound : IoError::Other;
    return Error(std::strerror(error), kind);
}

// One writer at a time per temporary name within the process: writers of the
// same target (or of two targets that share a temporary name) would otherwise
// write into, or rename away, each other's temporary file.
std::shared_ptr<std::mutex> writer_lock_for(const fs::path& temporary) {
    static std::mutex s_map_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> s_locks; // guarded by s_map_mutex
    std::error_code ec;
    fs::path key = fs::absolute(temporary, ec);
    if (ec)
        key = temporary;
    std::lock_guard guard(s_map_mutex);
    auto& slot = s_locks[key.lexically_normal().string()];
    if (!slot)
        slot = std::make_shared<std::mutex>();
    return slot;
}

Status write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return system_error(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ok();
}

std::atomic<int> s_fail_next_folder_sync{0}; // an errno value to fail with, 0 for none

Status sync_folder(const fs::path& folder) {
    if (const int injected = s_fail_next_folder_sync.exchange(0); injected != 0)
        return system_error(injected);
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return system_error(errno);
    // Some file systems cannot sync a folder at all; the rename is then as
    // durable as they make it.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return system_error(errno);
    return ok();
}

// Opens a file for reading that must be a regular file; O_NONBLOCK keeps a
// FIFO planted at the path from blocking the open.
Result<int> open_regular(const fs::path& path, struct stat& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return system_error(errno);
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return system_error(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error("it is not a regular file", IoError::NotRegular);
    }
    return fd;
}

using Filler = std::function<Status(int fd)>;

// The atomic replacement shared by every writer: `fill` puts the content into
// the temporary file, the rest makes it the target.
Status replace_atomically(const fs::path& target, const Filler& fill, const UnsyncedFolder& unsynced) {
    if (target.has_parent_path())
        OMBA_TRY(create_folders(target.parent_path(), 0777));
    const fs::path temporary = temporary_path(target);
    const auto writer_lock = writer_lock_for(temporary);
    std::lock_guard hold(*writer_lock);

    // A leftover of ours (same pid: an earlier failure or a process that died
    // with our number) goes first, so the exclusive create below only fails
    // when something else claimed the name meanwhile.
    ::unlink(temporary.c_str());
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return system_error(errno);
    bool renamed = false;
    struct RemoveUnlessRenamed {
        const fs::path& path;
        const bool& renamed;
        ~RemoveUnlessRenamed() {
            if (!renamed)
                ::unlink(path.c_str());
        }
    } cleanup{temporary, renamed};

    // The umask may have taken bits off; the file must be exactly 0600 before
    // it holds a byte.
    if (::fchmod(fd.get(), 0600) != 0)
        return system_error(errno);
    OMBA_TRY(fill(fd.get()));
    if (::fsync(fd.get()) != 0)
        return system_error(errno);
    if (fd.close() != 0)
        return system_error(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return system_error(errno);
    renamed = true;
    // The new content is in place from here on; reporting a failure now
    // would leave a caller's view and the file disagreeing.
    if (Status synced = sync_folder(target.parent_path()); !synced && unsynced)
        unsynced(synced.error());
    return ok();
}

// The process id of a temporary name "{prefix}{digits}", or none.
std::optional<pid_t> temporary_pid(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 || digits.front() == '0')
        return std::nullopt;
    return pid;
}

bool process_running(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

fs::path temporary_path(const fs::path& target) {
    fs::path temporary = target;
    temporary.replace_extension(fmt::format(".tmp{}", ::getpid()));
    return temporary;
}

Status write_atomic(const fs::path& target, std::string_view bytes, const UnsyncedFolder& unsynced) {
    return replace_atomically(
        target, [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); }, unsynced);
}

std::size_t remove_stale_temporaries(const fs::path& target) {
    fs::path pattern = target;
    pattern.replace_extension(".tmp");
    const std::string prefix = pattern.filename().string();
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    std::size_t removed = 0;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::optional<pid_t> pid = temporary_pid(name, prefix);
        if (!pid || *pid == ::getpid() || process_running(*pid))
            continue;
        struct stat info;
        if (::lstat(it->path().c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

Status create_folders(const fs::path& folder, mode_t mode) {
    fs::path sofar;
    for (const fs::path& part : folder.lexically_normal()) {
        if (part.empty())
            continue; // the trailing "" of "a/b/"
        sofar /= part;
        if (::mkdir(sofar.c_str(), mode) == 0)
            continue;
        const int error = errno;
        struct stat info;
        if (::stat(sofar.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        return system_error(error == EEXIST ? ENOTDIR : error);
    }
    return ok();
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    struct stat info;
    Fd fd(OMBA_TRY(open_regular(path, info)));
    const auto too_large = [&] {
        return Error(fmt::format("it is larger than {} bytes", max_bytes),
                     IoError::TooLarge);
    };
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return too_large();
    std::string content;
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    // The file may grow while it is read: keep going to the end, but never
    // past the cap.
    for (;;) {
        if (used == content.size()) {
            if (content.size() > max_bytes)
                return too_large();
            const std::size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
            content.resize(std::min(std::max<std::size_t>(content.size() * 2, 4096), limit));
        }
        const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return system_error(errno);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    if (used > max_bytes)
        return too_large();
    content.resize(used);
    return content;
}

Status copy_aside(const fs::path& source, const fs::path& aside) {
    struct stat info;
    Fd in(OMBA_TRY(open_regular(source, info)));
    return replace_atomically(aside,
                              [&](int out) -> Status {
                                  char buffer[64 * 1024];
                                  for (;;) {
                                      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
                                      if (n < 0) {
                                          if (errno == EINTR)
                                              continue;
                                          return system_error(errno);
                                      }
                                      if (n == 0)
                                          return ok();
                                      OMBA_TRY(write_all(out, buffer, static_cast<std::size_t>(n)));
                                  }
                              },
                              {});
}

namespace testing {

void fail_next_folder_sync(int error) {
    s_fail_next_folder_sync.store(error);
}

} // namespace testing

} // namespace omba::io
