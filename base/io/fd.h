#pragma once

#include <unistd.h>
#include <utility>

namespace omba::io {

/// Owns one file descriptor and closes it once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    /// Hands the descriptor over without closing it.
    int release() { return std::exchange(m_fd, -1); }
    /// Closes now and reports the system's answer (a late write error shows
    /// here); the descriptor is gone either way.
    int close() { return ::close(std::exchange(m_fd, -1)); }
    /// Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1; // -1 when empty
};

} // namespace omba::io
