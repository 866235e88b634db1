#include "base/io/doorbell.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace omba::io {

Doorbell::Doorbell() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Doorbell::ring() const {
    const int saved = errno;
    const uint64_t one = 1;
    // A full counter is still readable: the ring is not lost.
    (void)!::write(m_fd.get(), &one, sizeof one);
    errno = saved;
}

void Doorbell::clear() const {
    uint64_t count = 0;
    (void)!::read(m_fd.get(), &count, sizeof count);
}

bool Doorbell::rung() const {
    pollfd ready{m_fd.get(), POLLIN, 0};
    return m_fd && ::poll(&ready, 1, 0) == 1;
}

int wait_for_bells(Bells bells, int timeout_ms) {
    std::vector<pollfd> fds;
    fds.reserve(bells.size());
    for (const Doorbell* bell : bells)
        if (bell != nullptr && bell->valid())
            fds.push_back(pollfd{bell->fd(), POLLIN, 0});
    return ::poll(fds.data(), fds.size(), timeout_ms);
}

} // namespace omba::io
