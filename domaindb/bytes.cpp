#include "domaindb/bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace omba::domaindb {

namespace {

constexpr std::string_view kNotRegular = "not a regular file";

Error os_error(int code) {
    return Error(std::strerror(code));
}

} // namespace

std::shared_ptr<const Bytes> Bytes::owned(std::vector<uint8_t> bytes) {
    std::shared_ptr<Bytes> out(new Bytes());
    out->m_source = Source::Owned;
    out->m_owned = std::move(bytes);
    out->m_data = out->m_owned.data();
    out->m_size = out->m_owned.size();
    return out;
}

Result<std::shared_ptr<const Bytes>> Bytes::map_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer, and callers hold locks across this open. It changes nothing
    // for the regular files that alone are accepted below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return os_error(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return os_error(code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            return os_error(EISDIR);
        return Error(std::string(kNotRegular));
    }
    std::shared_ptr<Bytes> out(new Bytes());
    out->m_source = Source::Mapped;
    auto size = static_cast<size_t>(info.st_size);
    if (size > 0) {
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            int code = errno;
            ::close(fd);
            return os_error(code);
        }
        out->m_data = static_cast<const uint8_t*>(mapping);
        out->m_size = size;
    }
    ::close(fd);
    return std::shared_ptr<const Bytes>(std::move(out));
}

Bytes::~Bytes() {
    if (m_source == Source::Mapped && m_data != nullptr)
        ::munmap(const_cast<uint8_t*>(m_data), m_size);
}

} // namespace omba::domaindb
